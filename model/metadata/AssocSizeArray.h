// Size tallies by a text key (per extension, owner or any attribute a caller
// picks): one named total per key, the value, text and chart colour of a key,
// the keys without empty totals, keys in order of a column, and the grouping
// of extension keys into the file-type groups of the settings. Many threads
// add items at once.
#pragma once

#include "concurrency/GenericsEnumerator.h"
#include "concurrency/ThreadUtils.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/ShellColumnId.h"
#include "model/metadata/SizeData.h"
#include "platform/Enums.h"
#include "platform/Guid.h"
#include "settings/ModelCollections.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace norvane {

class IFileTypeGroup;
class IFileTypeGroups;

/// A size total with a display name (the key as first given). The figures
/// change by atomic additions, so several threads may add to one total at
/// once and readers see whole values. Thread-safe.
class TNamedSizeData : public TBasicSizeData {
public:
  explicit TNamedSizeData(std::string pName);

  /// The name for vt_Name; every other column as a plain total of the
  /// current figures.
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  int64_t GetPlainValue(const TShellColumnId& pColumn) override;

  void SetSize(int64_t pValue) override;
  int64_t GetSize() const override;
  void SetAllocated(int64_t pValue) override;
  int64_t GetAllocated() const override;
  void SetFiles(int64_t pValue) override;
  int64_t GetFiles() const override;
  /// Adds size, allocated size and file count of pOther (nothing for nullptr).
  void Add(const std::shared_ptr<IBasicSizeData>& pOther) override;
  /// Subtracts size, allocated size and file count of pOther.
  void Subtract(const std::shared_ptr<IBasicSizeData>& pOther) override;
  void SetAll(int64_t pValue) override;

  std::string GetName() const;
  void SetName(std::string pName);

  /// The figures as TBasicSizeData::Assign copies them; then, when both are
  /// TNamedSizeData, the name too.
  static void Assign(const std::shared_ptr<IBasicSizeData>& pSource,
                     const std::shared_ptr<IBasicSizeData>& pDestination,
                     const TMetaDataArray& pExcludeTypes);

private:
  /// A plain total of the current figures, for the inherited formatting.
  std::shared_ptr<TBasicSizeData> Snapshot() const;

  mutable std::mutex fNameLock;
  std::string fName; // Guarded by fNameLock.
};

/// How a size array stores its keys.
enum class TAssocSizeArrayOption : uint8_t {
  /// Keys are stored in lower case.
  aoToLower
};
std::string_view EnumTypeName(TAssocSizeArrayOption);
std::string_view EnumIdentifier(TAssocSizeArrayOption pValue);
using TAssocSizeArrayOptions = TEnumSet<TAssocSizeArrayOption>;

/// A tally of size totals by text key. Every operation is thread-safe.
class ICustomAssocSizeArray {
public:
  static constexpr TGuid IID{"{4119D8D8-407F-4A20-9D66-A6297FF59A1E}"};
  using TEntry = TPair<std::string, std::shared_ptr<IBasicSizeData>>;

  virtual ~ICustomAssocSizeArray() = default;
  /// Replaces the content by a copy of pSource (figures and names); only
  /// clears for nullptr; nothing when pSource is this array.
  virtual void Assign(const std::shared_ptr<ICustomAssocSizeArray>& pSource) = 0;
  /// Compare of the totals of both keys (missing keys are created empty).
  virtual int CompareKeys(std::string_view pKey1, std::string_view pKey2,
                          const TShellColumnId& pCompareType) = 0;
  /// No key with a non-empty total.
  virtual bool IsEmpty() = 0;
  virtual void Clear() = 0;
  /// The lookup after lower-casing (with aoToLower); pValue null when absent.
  virtual bool TryGetValue(std::string_view pKey, std::shared_ptr<IBasicSizeData>& pValue) = 0;
  /// All keys, or those with non-empty totals.
  virtual int GetCount(bool pIgnoreEmptyEntries) = 0;
  /// All keys, or those with non-empty totals; the order carries no meaning.
  virtual std::vector<std::string> GetKeys(bool pIgnoreEmptyEntries) = 0;
  /// A snapshot of the (key, total) pairs.
  virtual std::shared_ptr<IEnumerator<TEntry>> GetEnumerator() = 0;
  /// Adds the sizes of an item (size, allocated size, files) to the key's total.
  virtual void AddItem(std::string_view pKey, const std::shared_ptr<IMetaDataFormatter>& pItem) = 0;
  /// Adds every total of pArray key by key (nothing for nullptr).
  virtual void AddArray(const std::shared_ptr<ICustomAssocSizeArray>& pArray) = 0;
  /// Subtracts every total of pArray key by key (nothing for nullptr); the
  /// array itself is cleared.
  virtual void SubtractArray(const std::shared_ptr<ICustomAssocSizeArray>& pArray) = 0;
  /// The file mask of a key (here the key itself).
  virtual std::string GetKeyPattern(std::string_view pKey) = 0;
  /// Display text of a column for a key.
  virtual std::string GetFormattedString(std::string_view pKey, const TShellColumnId& pColumn,
                                         const TSizeFormat& pSizeFormat,
                                         const std::shared_ptr<IBasicSizeData>& pParent) = 0;
  /// Raw value of a column for a key; 0 for a missing key (not created).
  virtual int64_t GetValue(std::string_view pKey, const TShellColumnId& pColumn,
                           const std::shared_ptr<IBasicSizeData>& pParent) = 0;
  /// The total of a key, created empty when missing.
  virtual std::shared_ptr<IBasicSizeData> GetSizeData(std::string_view pKey) = 0;
};

/// The size array: totals by key under a slim reader/writer lock (lookups
/// shared, creating keys and storing exclusive); figures change by atomic
/// additions without the lock, so concurrent AddItem calls lose nothing.
/// Thread-safe.
///
/// Percent values refer to the settings' DefaultViewTypeForPercent column
/// (TVELLDiskSpaceGlobalOptions), so vt_Percent needs the settings.
class TCustomAssocSizeArray : public ICustomAssocSizeArray, public TInterfacedObject {
public:
  /// Empty, with the given options.
  explicit TCustomAssocSizeArray(TAssocSizeArrayOptions pOptions = {});
  /// With default options, holding a copy of pSource.
  static std::shared_ptr<TCustomAssocSizeArray>
  Create(const std::shared_ptr<ICustomAssocSizeArray>& pSource);

  /// The options a plain construction uses (here none).
  virtual TAssocSizeArrayOptions GetDefaultOptions() const { return {}; }
  /// A new total named pName (a TNamedSizeData).
  virtual std::shared_ptr<IBasicSizeData> CreateSizeData(std::string_view pName);
  /// Stores pValue under the key as given (replacing any). Raises
  /// EInvalidArgumentValue "The content of a size array must not be nil.
  /// Index: <key>" for nullptr, nothing changed.
  virtual void SetSizeData(std::string_view pKey, std::shared_ptr<IBasicSizeData> pValue);
  /// A copy of this array. Raises ENotImplemented here: only the typed
  /// arrays (TExtensionSizeArray) can copy themselves.
  virtual std::shared_ptr<ICustomAssocSizeArray> Clone();
  /// Chart value of a column: byte sizes in the format's unit, vt_Percent a
  /// ratio 0..1 of the parent, vt_Files/vt_Folders the count,
  /// vt_CompressionRate 0..1. EUnknownEnumException for other columns;
  /// what TSizeFormatHelper::ConvertToUnit raises for suDefault.
  virtual double GetChartValue(std::string_view pKey, const TShellColumnId& pColumn,
                               const TSizeFormat& pSizeFormat,
                               const std::shared_ptr<IBasicSizeData>& pParent);

  void Assign(const std::shared_ptr<ICustomAssocSizeArray>& pSource) override;
  int CompareKeys(std::string_view pKey1, std::string_view pKey2,
                  const TShellColumnId& pCompareType) override;
  bool IsEmpty() override;
  void Clear() override;
  bool TryGetValue(std::string_view pKey, std::shared_ptr<IBasicSizeData>& pValue) override;
  int GetCount(bool pIgnoreEmptyEntries) override;
  std::vector<std::string> GetKeys(bool pIgnoreEmptyEntries) override;
  std::shared_ptr<IEnumerator<TEntry>> GetEnumerator() override;
  void AddItem(std::string_view pKey, const std::shared_ptr<IMetaDataFormatter>& pItem) override;
  void AddArray(const std::shared_ptr<ICustomAssocSizeArray>& pArray) override;
  void SubtractArray(const std::shared_ptr<ICustomAssocSizeArray>& pArray) override;
  std::string GetKeyPattern(std::string_view pKey) override;
  /// vt_Name, vt_Title: the key; vt_Size, vt_Allocated, vt_CDSize: the size
  /// text; vt_Percent: the share of pParent in percent with the format's
  /// decimals and " %"; vt_Files: the count with thousands separators; any
  /// other column the total's own text (the key is then created).
  std::string GetFormattedString(std::string_view pKey, const TShellColumnId& pColumn,
                                 const TSizeFormat& pSizeFormat,
                                 const std::shared_ptr<IBasicSizeData>& pParent) override;
  /// vt_Percent is the share (RatioScale units) of pParent's value of the
  /// percent column; EArgumentNilException "pParent" without a parent.
  int64_t GetValue(std::string_view pKey, const TShellColumnId& pColumn,
                   const std::shared_ptr<IBasicSizeData>& pParent) override;
  std::shared_ptr<IBasicSizeData> GetSizeData(std::string_view pKey) override;

  /// -1, 0 or 1 as the first total's raw value of the column is smaller,
  /// equal or greater; property id 4 (vt_Percent) compares the settings'
  /// percent column instead.
  static int Compare(const std::shared_ptr<IBasicSizeData>& pSizeData1,
                     const std::shared_ptr<IBasicSizeData>& pSizeData2,
                     const TShellColumnId& pCompareType);
  /// FNV-1a (32 bits) of the key's UTF-16 code units.
  static uint32_t KeyHash(std::string_view pKey);
  /// The chart colour of a key: the custom slice colour when pCustomColors
  /// holds the key, else the entry KeyHash mod count of pChartColors (the
  /// hash taken unsigned, so every hash gives an index in the list).
  /// EArgumentOutOfRangeException "List index out of bounds (0)" for an
  /// empty list.
  static TColor GetColorForKey(std::string_view pKey, const TCustomColorDictionary* pCustomColors,
                               const std::vector<TColor>& pChartColors);
  /// The same with the common settings' custom slice colours and chart
  /// colours; EInvalidOperation without common settings.
  static TColor GetColorForKey(std::string_view pKey);

  /// For every key (non-empty ones with pIgnoreEmptyEntries): each ordinary
  /// group of pGroups that matches it is reported as (key, index, already),
  /// already false at the first match only; a key that no ordinary group
  /// matches is reported once with the last catch-all group ("*") that
  /// matches it.
  using TKeyMatchesGroup = std::function<void(const std::string&, int, bool)>;
  static void FillCustomAssocSizeArrayGrouped(const std::shared_ptr<ICustomAssocSizeArray>& pArray,
                                              const IFileTypeGroups& pGroups,
                                              const TKeyMatchesGroup& pKeyMatchesGroup,
                                              bool pIgnoreEmptyEntries);
  /// The same with the settings' file-type groups.
  static void FillCustomAssocSizeArrayGrouped(const std::shared_ptr<ICustomAssocSizeArray>& pArray,
                                              const TKeyMatchesGroup& pKeyMatchesGroup,
                                              bool pIgnoreEmptyEntries);
  /// The keys with non-empty totals, largest value of pSortBy first (equal
  /// values in no defined order). Values are read once per key, so totals
  /// that change meanwhile cannot upset the sort.
  static std::vector<std::string>
  GetKeysSorted(const std::shared_ptr<ICustomAssocSizeArray>& pSizeArray,
                const TShellColumnId& pSortBy);

  /// Orders keys by descending value of a column (CompareKeys with the sides
  /// swapped); a strict weak order only while the totals do not change, so
  /// GetKeysSorted reads the values first instead.
  class TSizeArrayComparer {
  public:
    TSizeArrayComparer(std::shared_ptr<ICustomAssocSizeArray> pSizeArray,
                       const TShellColumnId& pSortBy)
        : fSizeArray(std::move(pSizeArray)), fSortType(pSortBy) {}
    /// Negative when pLeft's value is greater (comes first).
    int Compare(const std::string& pLeft, const std::string& pRight) const {
      return fSizeArray->CompareKeys(pRight, pLeft, fSortType);
    }
    bool operator()(const std::string& pLeft, const std::string& pRight) const {
      return Compare(pLeft, pRight) < 0;
    }

  private:
    std::shared_ptr<ICustomAssocSizeArray> fSizeArray;
    TShellColumnId fSortType;
  };

  /// The settings' DefaultViewTypeForPercent; EInvalidOperation without settings.
  static TShellColumnId PercentColumn();

protected:
  /// Empty key: the text "(none)"; else lower-cased with aoToLower.
  std::string NormalizeKey(std::string_view pKey) const;
  /// Lower-cased with aoToLower, the empty key kept.
  std::string LowerKey(std::string_view pKey) const;
  /// Marks the cache of keys with non-empty totals out of date.
  void InvalidateFilteredKeys() { fGeneration.fetch_add(1, std::memory_order_acq_rel); }

private:
  using TMap = std::unordered_map<std::string, std::shared_ptr<IBasicSizeData>>;
  /// The stored total of a key as stored in another array (already
  /// normalised), created named pName when missing.
  std::shared_ptr<IBasicSizeData> GetOrCreateStored(const std::string& pStoredKey,
                                                    std::string_view pName);
  std::vector<TEntry> Snapshot() const;

  const TAssocSizeArrayOptions fFlags;
  mutable TSlimReaderWriterLock fLock;
  TMap fDictionary; // Guarded by fLock.
  /// Bumped after every change that can make a total empty or not empty.
  /// The cache is current when it was built at the present generation, so a
  /// change during a rebuild is never lost by a later "valid" mark.
  std::atomic<uint64_t> fGeneration{0};
  uint64_t fFilteredKeysGeneration = UINT64_MAX; // Guarded by fLock.
  std::vector<std::string> fFilteredKeys;        // Guarded by fLock.
};

/// Tallies by file extension with its dot (".txt"); "." stands for files
/// without an extension. Keys are stored in lower case. Thread-safe.
class TExtensionSizeArray : public TCustomAssocSizeArray {
public:
  TExtensionSizeArray()
      : TCustomAssocSizeArray(TAssocSizeArrayOptions{TAssocSizeArrayOption::aoToLower}) {}

  TAssocSizeArrayOptions GetDefaultOptions() const override {
    return TAssocSizeArrayOptions{TAssocSizeArrayOption::aoToLower};
  }
  /// A new extension array with a copy of this one.
  std::shared_ptr<ICustomAssocSizeArray> Clone() override;
  /// An empty key counts as ".".
  void AddItem(std::string_view pKey, const std::shared_ptr<IMetaDataFormatter>& pItem) override;
  /// "*" followed by the key (".txt" gives "*.txt").
  std::string GetKeyPattern(std::string_view pKey) override;
  /// vt_Name: the key, or "(none)" for "." and the empty key; other columns
  /// as the base.
  std::string GetFormattedString(std::string_view pKey, const TShellColumnId& pColumn,
                                 const TSizeFormat& pSizeFormat,
                                 const std::shared_ptr<IBasicSizeData>& pParent) override;

  /// The sum of GetValue(key, pViewType) over the non-empty keys of the
  /// group: keys its patterns match, or for a catch-all group ("*") keys no
  /// ordinary group of pGroups matches.
  static int64_t CalculateSizeDataForGroup(const std::shared_ptr<ICustomAssocSizeArray>& pArray,
                                           IFileTypeGroup& pGroup, const IFileTypeGroups& pGroups,
                                           const TShellColumnId& pViewType);
  /// The same against the settings' file-type groups.
  static int64_t CalculateSizeDataForGroup(const std::shared_ptr<ICustomAssocSizeArray>& pArray,
                                           IFileTypeGroup& pGroup, const TShellColumnId& pViewType);
};

} // namespace norvane
