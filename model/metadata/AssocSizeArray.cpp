// Size tallies by text key: named totals with atomic figures, the array with
// its cache of keys whose totals are not empty, and the extension flavour.
#include "model/metadata/AssocSizeArray.h"

#include "foundation/Exceptions.h"
#include "foundation/HashUtils.h"
#include "foundation/StringUtils.h"
#include "model/metadata/SizeFormats.h"
#include "platform/Exceptions.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/FileTypeGroups.h"
#include "settings/GlobalOptionsCommon.h"

#include <algorithm>
#include <fmt/format.h>

namespace norvane {

namespace {

// The figures are plain int64_t fields reached through atomic_ref, which is undefined on an object
// aligned less strictly than it requires.
static_assert(alignof(int64_t) >= std::atomic_ref<int64_t>::required_alignment);

// The const_cast is there because atomic_ref takes a non-const object; the load itself changes
// nothing. Relaxed order makes one figure whole but promises nothing about the order in which
// several figures become visible.
int64_t Load(const int64_t& pField) {
  return std::atomic_ref<int64_t>(const_cast<int64_t&>(pField)).load(std::memory_order_relaxed);
}
void Store(int64_t& pField, int64_t pValue) {
  std::atomic_ref<int64_t>(pField).store(pValue, std::memory_order_relaxed);
}
// A single read-modify-write, so additions made at once on two threads both count; a Load followed
// by a Store could lose one of them.
void AddTo(int64_t& pField, int64_t pValue) {
  std::atomic_ref<int64_t>(pField).fetch_add(pValue, std::memory_order_relaxed);
}

// The callers compare the property id alone and ignore the rest of the column id.
constexpr uint32_t Pid(TViewType pViewType) {
  return static_cast<uint32_t>(pViewType);
}

std::string NoneText() {
  return Translate("(none)");
}

} // namespace

std::string_view EnumTypeName(TAssocSizeArrayOption) {
  return "TAssocSizeArrayOption";
}
std::string_view EnumIdentifier(TAssocSizeArrayOption pValue) {
  switch (pValue) {
  case TAssocSizeArrayOption::aoToLower:
    return "aoToLower";
  }
  throw UnknownEnum(pValue);
}

// --- TNamedSizeData ----------------------------------------------------------------------

TNamedSizeData::TNamedSizeData(std::string pName) : TBasicSizeData(0), fName(std::move(pName)) {}

// Copies the figures into a private plain object, so the base class can work out derived columns
// without reading fields that other threads are changing. The three loads are separate: an Add
// running meanwhile may show in the files but not in the size.
std::shared_ptr<TBasicSizeData> TNamedSizeData::Snapshot() const {
  auto copy = TBasicSizeData::Create(0);
  copy->SetSize(GetSize());
  copy->SetAllocated(GetAllocated());
  copy->SetFiles(GetFiles());
  return copy;
}

std::string TNamedSizeData::GetFormattedString(const TShellColumnId& pColumn) {
  // Answered here because the snapshot is a plain TBasicSizeData and does not carry the name.
  if (pColumn == MetaDataColumn(TViewType::vt_Name))
    return GetName();
  return Snapshot()->GetFormattedString(pColumn);
}

int64_t TNamedSizeData::GetPlainValue(const TShellColumnId& pColumn) {
  return Snapshot()->GetPlainValue(pColumn);
}

void TNamedSizeData::SetSize(int64_t pValue) {
  Store(fSize, pValue);
}
int64_t TNamedSizeData::GetSize() const {
  return Load(fSize);
}
void TNamedSizeData::SetAllocated(int64_t pValue) {
  Store(fAllocated, pValue);
}
int64_t TNamedSizeData::GetAllocated() const {
  return Load(fAllocated);
}
void TNamedSizeData::SetFiles(int64_t pValue) {
  Store(fFiles, pValue);
}
int64_t TNamedSizeData::GetFiles() const {
  return Load(fFiles);
}

// Adds three figures in three atomic steps; a missing operand counts as nothing. Two threads that
// each add 3 files to 10 end at 16, but a reader in between can see a new size beside an old file
// count.
void TNamedSizeData::Add(const std::shared_ptr<IBasicSizeData>& pOther) {
  if (!pOther)
    return;
  AddTo(fSize, pOther->GetSize());
  AddTo(fAllocated, pOther->GetAllocated());
  AddTo(fFiles, pOther->GetFiles());
}

// The mirror of Add. Nothing stops at zero: taking 5 from a figure of 3 leaves -2, so additions
// and subtractions of the same amounts cancel out in whichever order they arrive.
void TNamedSizeData::Subtract(const std::shared_ptr<IBasicSizeData>& pOther) {
  if (!pOther)
    return;
  AddTo(fSize, -pOther->GetSize());
  AddTo(fAllocated, -pOther->GetAllocated());
  AddTo(fFiles, -pOther->GetFiles());
}

void TNamedSizeData::SetAll(int64_t pValue) {
  SetSize(pValue);
  SetAllocated(pValue);
  SetFiles(pValue);
}

std::string TNamedSizeData::GetName() const {
  // A string cannot be read atomically as the figures are, so the name has its own lock and leaves
  // as a copy.
  std::lock_guard lock(fNameLock);
  return fName;
}

void TNamedSizeData::SetName(std::string pName) {
  std::lock_guard lock(fNameLock);
  fName = std::move(pName);
}

void TNamedSizeData::Assign(const std::shared_ptr<IBasicSizeData>& pSource,
                            const std::shared_ptr<IBasicSizeData>& pDestination,
                            const TMetaDataArray& pExcludeTypes) {
  TBasicSizeData::Assign(pSource, pDestination, pExcludeTypes);
  auto source = std::dynamic_pointer_cast<TNamedSizeData>(pSource);
  auto destination = std::dynamic_pointer_cast<TNamedSizeData>(pDestination);
  // The name is copied whatever pExcludeTypes holds. GetName has released the source's lock before
  // SetName takes the destination's, so two totals assigned to each other at once cannot deadlock.
  if (source && destination && source != destination)
    destination->SetName(source->GetName());
}

// --- TCustomAssocSizeArray: keys and totals ---------------------------------------------------

TCustomAssocSizeArray::TCustomAssocSizeArray(TAssocSizeArrayOptions pOptions) : fFlags(pOptions) {}

std::shared_ptr<TCustomAssocSizeArray>
TCustomAssocSizeArray::Create(const std::shared_ptr<ICustomAssocSizeArray>& pSource) {
  // The new array has the options of its default construction; Assign brings over the entries and
  // leaves fFlags alone.
  auto result = std::make_shared<TCustomAssocSizeArray>();
  result->Assign(pSource);
  return result;
}

std::string TCustomAssocSizeArray::LowerKey(std::string_view pKey) const {
  return fFlags.Contains(TAssocSizeArrayOption::aoToLower) ? LowerCase(pKey) : std::string(pKey);
}

// Turns a caller's key into the stored one. An empty key becomes the translated "(none)" text,
// which is not lowered; with aoToLower, ".TXT" becomes ".txt".
std::string TCustomAssocSizeArray::NormalizeKey(std::string_view pKey) const {
  return pKey.empty() ? NoneText() : LowerKey(pKey);
}

std::shared_ptr<IBasicSizeData> TCustomAssocSizeArray::CreateSizeData(std::string_view pName) {
  return std::make_shared<TNamedSizeData>(std::string(pName));
}

// Finds or creates the total for a key that is already in its stored form; pName matters only when
// a total is created, an existing one keeps its name. The common case of a known key needs just
// the read lock. The generation is not bumped here, so callers that change figures call
// InvalidateFilteredKeys afterwards.
std::shared_ptr<IBasicSizeData>
TCustomAssocSizeArray::GetOrCreateStored(const std::string& pStoredKey, std::string_view pName) {
  {
    TReadLock lock(fLock);
    auto found = fDictionary.find(pStoredKey);
    if (found != fDictionary.end())
      return found->second;
  }
  // Made outside the lock: CreateSizeData is a virtual of the subclasses.
  std::shared_ptr<IBasicSizeData> created = CreateSizeData(pName);
  TWriteLock lock(fLock);
  // The key is looked up again by try_emplace, since another thread may have inserted it between
  // the two locks.
  auto [position, inserted] = fDictionary.try_emplace(pStoredKey, std::move(created));
  (void)inserted; // another thread's total wins; ours goes unused
  return position->second;
}

// Asking creates: after this call the key exists and GetKeys(false) lists it. The name is the key
// as first asked for, so with aoToLower a first request for "ABC" makes a total stored under "abc"
// and named "ABC".
std::shared_ptr<IBasicSizeData> TCustomAssocSizeArray::GetSizeData(std::string_view pKey) {
  return GetOrCreateStored(NormalizeKey(pKey), pKey);
}

// Looks up without creating an entry; on a miss pValue is null, whatever it held before.
bool TCustomAssocSizeArray::TryGetValue(std::string_view pKey,
                                        std::shared_ptr<IBasicSizeData>& pValue) {
  pValue = nullptr;
  const std::string key = LowerKey(pKey);
  TReadLock lock(fLock);
  auto found = fDictionary.find(key);
  if (found == fDictionary.end())
    return false;
  pValue = found->second;
  return true;
}

void TCustomAssocSizeArray::SetSizeData(std::string_view pKey,
                                        std::shared_ptr<IBasicSizeData> pValue) {
  // Readers such as GetValue use a stored total without a null check, so none may enter the
  // dictionary here.
  if (!pValue)
    throw EInvalidArgumentValue("The content of a size array must not be nil. Index: " +
                                std::string(pKey));
  std::shared_ptr<IBasicSizeData> replaced; // released after the lock
  {
    TWriteLock lock(fLock);
    auto& slot = fDictionary[std::string(pKey)];
    replaced = std::move(slot);
    slot = std::move(pValue);
  }
  InvalidateFilteredKeys();
}

// Copying needs the concrete class, which the subclass knows; TExtensionSizeArray overrides this.
std::shared_ptr<ICustomAssocSizeArray> TCustomAssocSizeArray::Clone() {
  throw ENotImplemented("Abstract method called: a plain size array cannot copy itself.");
}

void TCustomAssocSizeArray::Clear() {
  TMap removed; // released after the lock
  {
    TWriteLock lock(fLock);
    // Swapping keeps the write lock short: the totals are let go when removed leaves scope, and
    // their destructors do not run under the lock.
    removed.swap(fDictionary);
    fFilteredKeys.clear();
    // Marks the cached key list as belonging to no generation, so that the next GetKeys(true)
    // rebuilds it.
    fFilteredKeysGeneration = UINT64_MAX;
  }
  InvalidateFilteredKeys();
}

// Copies the keys and the pointers, not the figures. The entries outlive a Clear of the array,
// while their figures go on changing with the live totals.
std::vector<ICustomAssocSizeArray::TEntry> TCustomAssocSizeArray::Snapshot() const {
  std::vector<TEntry> entries;
  TReadLock lock(fLock);
  entries.reserve(fDictionary.size());
  for (const auto& [key, total] : fDictionary)
    entries.emplace_back(key, total);
  return entries;
}

// Walks a snapshot, so a loop body may add or remove entries of this array; entries added
// meanwhile do not appear in the walk.
std::shared_ptr<IEnumerator<ICustomAssocSizeArray::TEntry>> TCustomAssocSizeArray::GetEnumerator() {
  return TDeletionSafeEnumerator<TEntry>::Create(Snapshot());
}

// --- Copy, add, subtract ---------------------------------------------------------------------
// The source is walked over its snapshot rather than under its lock: two
// arrays assigned to each other at once on two threads cannot deadlock.

void TCustomAssocSizeArray::Assign(const std::shared_ptr<ICustomAssocSizeArray>& pSource) {
  // Must come before Clear, which would empty the source as well.
  if (pSource.get() == this)
    return;
  // Old entries go first, so a null source leaves the array empty. The refill takes the lock entry
  // by entry, and another thread can see the array partly filled.
  Clear();
  if (!pSource)
    return;
  auto entries = pSource->GetEnumerator();
  while (entries->MoveNext()) {
    const TEntry& entry = entries->GetCurrent();
    // The display name may differ from the stored key, for example "ABC" under "abc", so it is
    // taken from the total and the key serves only where there is no total.
    const std::string name =
        entry.Value ? entry.Value->GetFormattedString(MetaDataColumn(TViewType::vt_Name))
                    : entry.Key;
    TNamedSizeData::Assign(entry.Value, GetOrCreateStored(entry.Key, name), {});
  }
  InvalidateFilteredKeys();
}

// Adds the figures key by key and creates the totals missing here. Passing the array itself works
// over the snapshot and doubles each figure: a size of 5 becomes 10.
void TCustomAssocSizeArray::AddArray(const std::shared_ptr<ICustomAssocSizeArray>& pArray) {
  if (!pArray)
    return;
  auto entries = pArray->GetEnumerator();
  while (entries->MoveNext()) {
    const TEntry& entry = entries->GetCurrent();
    const std::string name =
        entry.Value ? entry.Value->GetFormattedString(MetaDataColumn(TViewType::vt_Name))
                    : entry.Key;
    // The key comes from the source's dictionary in stored form, so it is not normalized again.
    GetOrCreateStored(entry.Key, name)->Add(entry.Value);
  }
  InvalidateFilteredKeys();
}

// Subtracts key by key. A key missing here is created and goes negative: a source size of 5 leaves
// -5. A total that reaches zero stays in the dictionary, and the filtered key list then leaves it
// out.
void TCustomAssocSizeArray::SubtractArray(const std::shared_ptr<ICustomAssocSizeArray>& pArray) {
  if (!pArray)
    return;
  // Subtracting the array from itself drops the keys too, rather than leaving entries that hold
  // zeros.
  if (pArray.get() == this) {
    Clear();
    return;
  }
  auto entries = pArray->GetEnumerator();
  while (entries->MoveNext()) {
    const TEntry& entry = entries->GetCurrent();
    const std::string name =
        entry.Value ? entry.Value->GetFormattedString(MetaDataColumn(TViewType::vt_Name))
                    : entry.Key;
    GetOrCreateStored(entry.Key, name)->Subtract(entry.Value);
  }
  InvalidateFilteredKeys();
}

void TCustomAssocSizeArray::AddItem(std::string_view pKey,
                                    const std::shared_ptr<IMetaDataFormatter>& pItem) {
  // Creates the total on the first item of a key; later items add to the same one.
  std::shared_ptr<IBasicSizeData> total = GetSizeData(pKey);
  total->Add(TSizeData::Create(pItem, {}));
  // After the figures: a rebuild that read them before sees a newer generation.
  InvalidateFilteredKeys();
}

// --- Keys ---------------------------------------------------------------------------------

std::vector<std::string> TCustomAssocSizeArray::GetKeys(bool pIgnoreEmptyEntries) {
  // The full list is built afresh on each call; only the filtered list, which must test each
  // total, is cached.
  if (!pIgnoreEmptyEntries) {
    std::vector<std::string> keys;
    TReadLock lock(fLock);
    keys.reserve(fDictionary.size());
    for (const auto& entry : fDictionary)
      keys.push_back(entry.first);
    return keys;
  }
  {
    // Read before the lock, so a change that arrives later may be missed by this call but not by
    // the next. The cached list is returned as a copy, made while the read lock still holds.
    const uint64_t generation = fGeneration.load(std::memory_order_acquire);
    TReadLock lock(fLock);
    if (fFilteredKeysGeneration == generation)
      return fFilteredKeys;
  }
  TWriteLock lock(fLock);
  // Read under the lock, before the walk: a change made during the walk
  // bumps the generation past this one, so the next call rebuilds.
  const uint64_t generation = fGeneration.load(std::memory_order_acquire);
  // Tested again because another thread may have rebuilt the list between the two locks. If the
  // walk runs at generation 7 and an AddItem moves the counter to 8, the list is stamped 7 and the
  // next call rebuilds it.
  if (fFilteredKeysGeneration != generation) {
    fFilteredKeys.clear();
    for (const auto& [key, total] : fDictionary)
      if (!TBasicSizeData::IsZero(total))
        fFilteredKeys.push_back(key);
    fFilteredKeysGeneration = generation;
  }
  return fFilteredKeys;
}

int TCustomAssocSizeArray::GetCount(bool pIgnoreEmptyEntries) {
  // Goes through GetKeys to share its cache, at the price of copying the key list.
  if (pIgnoreEmptyEntries)
    return static_cast<int>(GetKeys(true).size());
  TReadLock lock(fLock);
  return static_cast<int>(fDictionary.size());
}

// An array whose totals are all zero counts as empty, although GetCount(false) still reports its
// keys.
bool TCustomAssocSizeArray::IsEmpty() {
  return GetCount(true) == 0;
}

std::string TCustomAssocSizeArray::GetKeyPattern(std::string_view pKey) {
  return std::string(pKey);
}

// --- Values and texts ----------------------------------------------------------------------

TShellColumnId TCustomAssocSizeArray::PercentColumn() {
  // A percentage needs a figure to be taken of; the settings choose that column, and value, chart,
  // comparison and sorting share the choice.
  return TVELLDiskSpaceGlobalOptions::Instance().GetDefaultViewTypeForPercent();
}

// An unknown key gives 0 and is not created. The pointer copied under the lock keeps the total
// alive while its figures are read outside it. pParent is needed for the percent column alone and
// may be null otherwise.
int64_t TCustomAssocSizeArray::GetValue(std::string_view pKey, const TShellColumnId& pColumn,
                                        const std::shared_ptr<IBasicSizeData>& pParent) {
  std::shared_ptr<IBasicSizeData> total;
  {
    const std::string key = NormalizeKey(pKey);
    TReadLock lock(fLock);
    auto found = fDictionary.find(key);
    if (found == fDictionary.end())
      return 0;
    total = found->second;
  }
  if (pColumn == MetaDataColumn(TViewType::vt_Percent)) {
    if (!pParent)
      throw EArgumentNilException("pParent");
    const TShellColumnId percentColumn = PercentColumn();
    return CalcPercentage(total->GetPlainValue(percentColumn),
                          pParent->GetPlainValue(percentColumn));
  }
  return total->GetPlainValue(pColumn);
}

// Sizes, percentages and file counts are formatted here because they depend on pSizeFormat,
// pParent or digit grouping; the remaining columns are left to the total itself.
std::string
TCustomAssocSizeArray::GetFormattedString(std::string_view pKey, const TShellColumnId& pColumn,
                                          const TSizeFormat& pSizeFormat,
                                          const std::shared_ptr<IBasicSizeData>& pParent) {
  using enum TViewType;
  const uint32_t pid = pColumn.PropertyId;
  if (pid == Pid(vt_Name) || pid == Pid(vt_Title))
    return std::string(pKey);
  if (pid == Pid(vt_Size) || pid == Pid(vt_Allocated) || pid == Pid(vt_CDSize))
    return TSizeFormatHelper::FormatSize(pSizeFormat, GetValue(pKey, pColumn, nullptr));
  // GetValue delivers percentages as integers scaled by 10000: 250000 is passed on as 25.0. A null
  // pParent raises there.
  if (pid == Pid(vt_Percent))
    return FormatPercent(static_cast<double>(GetValue(pKey, MetaDataColumn(vt_Percent), pParent)) /
                             10000.0,
                         pSizeFormat.Decimals, true);
  if (pid == Pid(vt_Files))
    return FormatThousands(static_cast<double>(GetValue(pKey, pColumn, nullptr)), {});
  // Unlike the branches above, this one creates an entry for an unknown key, through GetSizeData.
  return GetSizeData(pKey)->GetFormattedString(pColumn);
}

// Gives the number a chart draws: sizes in the unit of pSizeFormat, counts as they are, ratios as
// fractions. A column with no such number raises instead of drawing a wrong slice.
double TCustomAssocSizeArray::GetChartValue(std::string_view pKey, const TShellColumnId& pColumn,
                                            const TSizeFormat& pSizeFormat,
                                            const std::shared_ptr<IBasicSizeData>& pParent) {
  using enum TViewType;
  const uint32_t pid = pColumn.PropertyId;
  if (pid == Pid(vt_Size) || pid == Pid(vt_Allocated) || pid == Pid(vt_Wasted) ||
      pid == Pid(vt_CDSize) || pid == Pid(vt_AverageFileSize))
    return TSizeFormatHelper::ConvertToUnit(pSizeFormat, GetValue(pKey, pColumn, nullptr));
  if (pid == Pid(vt_Percent)) {
    if (!pParent)
      throw EArgumentNilException("pParent");
    const TShellColumnId percentColumn = PercentColumn();
    // A fraction, not the scaled integer of GetValue: 25 of 100 gives about 0.25. The tiny addend
    // keeps an empty parent from dividing by zero, so 0 of 0 gives 0.
    return static_cast<double>(GetValue(pKey, percentColumn, nullptr)) /
           (static_cast<double>(pParent->GetPlainValue(percentColumn)) + 0.00000001);
  }
  if (pid == Pid(vt_Files) || pid == Pid(vt_Folders))
    return static_cast<double>(GetValue(pKey, pColumn, nullptr));
  // The plain value is an integer scaled by a million: 500000 is drawn as 0.5.
  if (pid == Pid(vt_CompressionRate))
    return static_cast<double>(GetValue(pKey, pColumn, nullptr)) / 1000000.0;
  throw UnknownEnumValue("TViewType", std::to_string(pid));
}

// Both totals come from GetSizeData, so an unknown key is created and compared with the figures of
// a new total.
int TCustomAssocSizeArray::CompareKeys(std::string_view pKey1, std::string_view pKey2,
                                       const TShellColumnId& pCompareType) {
  return Compare(GetSizeData(pKey1), GetSizeData(pKey2), pCompareType);
}

// Both totals must be present. Percentages are compared by their underlying column, as there is no
// parent here to divide by.
int TCustomAssocSizeArray::Compare(const std::shared_ptr<IBasicSizeData>& pSizeData1,
                                   const std::shared_ptr<IBasicSizeData>& pSizeData2,
                                   const TShellColumnId& pCompareType) {
  const TShellColumnId column =
      pCompareType.PropertyId == Pid(TViewType::vt_Percent) ? PercentColumn() : pCompareType;
  const int64_t value1 = pSizeData1->GetPlainValue(column);
  const int64_t value2 = pSizeData2->GetPlainValue(column);
  // Compared rather than subtracted: the difference of two large int64_t values could overflow and
  // turn the sign.
  return value1 < value2 ? -1 : (value1 > value2 ? 1 : 0);
}

// Returns the keys of non-empty totals, largest value first; keys with equal values come in no
// fixed order.
std::vector<std::string>
TCustomAssocSizeArray::GetKeysSorted(const std::shared_ptr<ICustomAssocSizeArray>& pSizeArray,
                                     const TShellColumnId& pSortBy) {
  const TShellColumnId column =
      pSortBy.PropertyId == Pid(TViewType::vt_Percent) ? PercentColumn() : pSortBy;
  // Values are read once, before sorting. Other threads may change the totals meanwhile, and
  // std::sort needs an ordering that stays the same throughout.
  std::vector<std::pair<int64_t, std::string>> valued;
  for (std::string& key : pSizeArray->GetKeys(true))
    valued.emplace_back(pSizeArray->GetSizeData(key)->GetPlainValue(column), std::move(key));
  std::sort(valued.begin(), valued.end(),
            [](const auto& pLeft, const auto& pRight) { return pLeft.first > pRight.first; });
  std::vector<std::string> keys;
  keys.reserve(valued.size());
  for (auto& entry : valued)
    keys.push_back(std::move(entry.second));
  return keys;
}

// --- Colours --------------------------------------------------------------------------------

uint32_t TCustomAssocSizeArray::KeyHash(std::string_view pKey) {
  // Depends on the bytes of the key alone, so a key keeps its colour as long as the palette stays
  // the same, whatever other keys the array holds.
  return THashUtils::FNV1a32(pKey);
}

// A custom colour for the key wins; otherwise the hash picks from the palette. A hash of 13 with 5
// colours takes index 3. The empty palette is refused first, as the remainder by zero is
// undefined.
TColor TCustomAssocSizeArray::GetColorForKey(std::string_view pKey,
                                             const TCustomColorDictionary* pCustomColors,
                                             const std::vector<TColor>& pChartColors) {
  TColor color = 0;
  if (pCustomColors && pCustomColors->TryGetValue(std::string(pKey), color))
    return color;
  if (pChartColors.empty())
    throw EArgumentOutOfRangeException("List index out of bounds (0)");
  // Unsigned: the hash as a signed number and its absolute value would
  // overflow for 0x80000000 and give a negative index.
  return pChartColors[KeyHash(pKey) % pChartColors.size()];
}

TColor TCustomAssocSizeArray::GetColorForKey(std::string_view pKey) {
  TVELLCommonGlobalOptions* options = TVELLCommonGlobalOptions::Instance();
  if (!options)
    throw EInvalidOperation("The chart colours need the settings, and there are none.");
  const std::shared_ptr<TChartColorList>& chartColors = options->GetChartColor();
  // Without a chart colour list an empty palette is passed: keys with a custom colour still get
  // it, others raise. The temporary vector lives until the call returns.
  return GetColorForKey(pKey, options->GetCustomSliceColors().get(),
                        chartColors ? static_cast<const std::vector<TColor>&>(*chartColors)
                                    : std::vector<TColor>());
}

// --- File-type groups -----------------------------------------------------------------------

void TCustomAssocSizeArray::FillCustomAssocSizeArrayGrouped(
    const std::shared_ptr<ICustomAssocSizeArray>& pArray, const IFileTypeGroups& pGroups,
    const TKeyMatchesGroup& pKeyMatchesGroup, bool pIgnoreEmptyEntries) {
  if (!pArray)
    return;
  const auto groups = pGroups.ToArray();
  // GetKeys returns a copy, so the callback may change the array during the loop.
  for (const std::string& key : pArray->GetKeys(pIgnoreEmptyEntries)) {
    // Index of a matching group with the all-files mask, held back until the specific groups have
    // been tried; -1 means none, and of several the last one counts.
    int catchAll = -1;
    bool already = false;
    for (size_t index = 0; index < groups.size(); ++index) {
      IFileTypeGroup& group = *groups[index];
      if (!group.GetPatterns().Matches(key))
        continue;
      if (group.ContainsAllFilesMask()) {
        catchAll = static_cast<int>(index);
        continue;
      }
      // A key is reported for each specific group it matches, with false the first time and true
      // after that, so the callback can avoid counting it twice. If ".txt" matches groups 0 and 2
      // and group 1 is the catch-all, the calls are (0, false) and (2, true).
      pKeyMatchesGroup(key, static_cast<int>(index), already);
      already = true;
    }
    if (!already && catchAll >= 0)
      pKeyMatchesGroup(key, catchAll, false);
  }
}

void TCustomAssocSizeArray::FillCustomAssocSizeArrayGrouped(
    const std::shared_ptr<ICustomAssocSizeArray>& pArray, const TKeyMatchesGroup& pKeyMatchesGroup,
    bool pIgnoreEmptyEntries) {
  auto groups = TVELLDiskSpaceGlobalOptions::Instance().GetFileTypes();
  // Without groups in the settings the callback is not called at all; CalculateSizeDataForGroup
  // raises in the same case.
  if (groups)
    FillCustomAssocSizeArrayGrouped(pArray, *groups, pKeyMatchesGroup, pIgnoreEmptyEntries);
}

// --- TExtensionSizeArray ----------------------------------------------------------------------

std::shared_ptr<ICustomAssocSizeArray> TExtensionSizeArray::Clone() {
  auto copy = std::make_shared<TExtensionSizeArray>();
  // Assign creates new totals in the copy, so later additions to one array do not show in the
  // other.
  copy->Assign(SharedSelf<ICustomAssocSizeArray>());
  return copy;
}

void TExtensionSizeArray::AddItem(std::string_view pKey,
                                  const std::shared_ptr<IMetaDataFormatter>& pItem) {
  // Files without an extension go under "." instead of the translated text NormalizeKey would
  // give, so their key does not depend on the language.
  TCustomAssocSizeArray::AddItem(pKey.empty() ? std::string_view(".") : pKey, pItem);
}

// Makes a file mask of the extension: ".txt" gives "*.txt".
std::string TExtensionSizeArray::GetKeyPattern(std::string_view pKey) {
  return "*" + std::string(pKey);
}

std::string
TExtensionSizeArray::GetFormattedString(std::string_view pKey, const TShellColumnId& pColumn,
                                        const TSizeFormat& pSizeFormat,
                                        const std::shared_ptr<IBasicSizeData>& pParent) {
  // Turns the "." key of AddItem back into readable text when shown.
  if (pColumn.PropertyId == Pid(TViewType::vt_Name))
    return pKey.empty() || pKey == "." ? NoneText() : std::string(pKey);
  return TCustomAssocSizeArray::GetFormattedString(pKey, pColumn, pSizeFormat, pParent);
}

// Sums one column over the keys that belong to pGroup. With sizes .txt 10, .jpg 20 and .xyz 5, and
// groups for .txt, .jpg and everything, the catch-all group gets 5. pViewType must not be the
// percent column, since GetValue is called without a parent and would raise.
int64_t TExtensionSizeArray::CalculateSizeDataForGroup(
    const std::shared_ptr<ICustomAssocSizeArray>& pArray, IFileTypeGroup& pGroup,
    const IFileTypeGroups& pGroups, const TShellColumnId& pViewType) {
  if (!pArray)
    return 0;
  const bool catchAll = pGroup.ContainsAllFilesMask();
  const auto groups = pGroups.ToArray();
  int64_t sum = 0;
  for (const std::string& key : pArray->GetKeys(true)) {
    bool belongs;
    if (!catchAll) {
      // Other groups are not consulted, so a key that fits two specific groups counts in both
      // sums.
      belongs = pGroup.GetPatterns().Matches(key);
    } else {
      // The catch-all takes what no specific group matches. Other catch-all groups are skipped in
      // this test; otherwise two of them would shut each other out.
      belongs = std::none_of(groups.begin(), groups.end(), [&](const auto& pOther) {
        return !pOther->ContainsAllFilesMask() && pOther->GetPatterns().Matches(key);
      });
    }
    if (belongs)
      sum += pArray->GetValue(key, pViewType, nullptr);
  }
  return sum;
}

int64_t
TExtensionSizeArray::CalculateSizeDataForGroup(const std::shared_ptr<ICustomAssocSizeArray>& pArray,
                                               IFileTypeGroup& pGroup,
                                               const TShellColumnId& pViewType) {
  auto groups = TVELLDiskSpaceGlobalOptions::Instance().GetFileTypes();
  if (!groups)
    throw EInvalidOperation("The settings hold no file-type groups.");
  return CalculateSizeDataForGroup(pArray, pGroup, *groups, pViewType);
}

} // namespace norvane
