// The column vocabulary of the item model: the program's own columns
// (TViewType) with their captions, default layout, category, system property
// and search field, the further fixed column ids of the program, and the
// operations the whole program uses on column ids and arrays of them.
#pragma once

#include "foundation/ItemModelTypes.h"
#include "foundation/ShellColumnId.h"
#include "foundation/SysUtilsVariants.h"
#include "platform/Guid.h"
#include "settings/PatternLists.h"
#include "shell/ColumnInfo.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

// ---------------------------------------------------------------------------
// Fixed column ids

/// The columns of a scan root (their values come from the root).
inline constexpr TGuid RootColumnFormatId{"{EE078ABB-E874-41A0-8C36-0A0B1F756184}"};
inline constexpr TShellColumnId RootClusterSizeColumn{RootColumnFormatId, 1};
inline constexpr TShellColumnId RootFileSystemColumn{RootColumnFormatId, 4};
inline constexpr TShellColumnId RootScanTimeColumn{RootColumnFormatId, 5};
/// Held in PercentScale units.
inline constexpr TShellColumnId RootPercentColumn{RootColumnFormatId, 6};
inline constexpr TShellColumnId RootVolumeColumn{RootColumnFormatId, 53};
inline constexpr TShellColumnId RootDriveColumn{RootColumnFormatId, 100};
inline constexpr TShellColumnId RootStatisticsColumn{RootColumnFormatId, 101};
inline constexpr TShellColumnId RootExcludedColumn{RootColumnFormatId, 102};

/// Further columns of the program.
inline constexpr TGuid ExtraColumnFormatId{"{F074E564-364D-42FA-B848-3BA8DCB31D0E}"};
/// "Child item count", canonical name "Vell.ChildCount".
inline constexpr TShellColumnId ChildCountColumn{ExtraColumnFormatId, 200};
/// The compression states of a size total.
inline constexpr TShellColumnId CompressionStateColumn{ExtraColumnFormatId, 203};
/// The source flags of an enumerator.
inline constexpr TShellColumnId SourceFlagsColumn{ExtraColumnFormatId, 204};
/// The prefix a source's enumerator puts in front of its item paths when a
/// root builds a full path; empty for the local file system.
inline constexpr TShellColumnId PathPrefixColumn{ExtraColumnFormatId, 205};
/// "Items total", canonical name "Vell.ItemCount".
inline constexpr TShellColumnId ItemCountColumn{ExtraColumnFormatId, 206};
inline constexpr TShellColumnId PermissionAddedColumn{ExtraColumnFormatId, 208};
inline constexpr TShellColumnId PermissionRemovedColumn{ExtraColumnFormatId, 209};
inline constexpr TShellColumnId InheritanceColumn{ExtraColumnFormatId, 210};
inline constexpr TShellColumnId UserGroupColumn{ExtraColumnFormatId, 211};

/// The item's shell item id list, as an interface value.
inline constexpr TShellColumnId ItemIdListColumn{TGuid{"{A2D3665D-67FB-4EF0-BD8E-BB58150487DF}"},
                                                 0x7FFFFFF3u};
/// Free space and capacity of a volume (System.FreeSpace, System.Capacity).
inline constexpr TGuid VolumeFormatId{"{9B174B35-40FF-11D2-A27E-00C04FC30871}"};
inline constexpr TShellColumnId VolumeFreeSpaceColumn{VolumeFormatId, 2};
inline constexpr TShellColumnId VolumeCapacityColumn{VolumeFormatId, 3};

// ---------------------------------------------------------------------------
// Sets of own columns

/// A set of TViewType values: 72 bits, bit v for value v. Tests against a
/// set accept property ids up to 71 only. A value type.
class TViewTypeSet {
public:
  static constexpr uint32_t cBits = 72;

  TViewTypeSet() = default;
  TViewTypeSet(std::initializer_list<TViewType> pMembers) {
    for (TViewType member : pMembers)
      Include(member);
  }
  void Include(TViewType pMember) { fBits.set(static_cast<size_t>(pMember)); }
  void Exclude(TViewType pMember) { fBits.reset(static_cast<size_t>(pMember)); }
  bool Contains(TViewType pMember) const { return fBits.test(static_cast<size_t>(pMember)); }
  /// False for ids above 71.
  bool ContainsId(uint32_t pPropertyId) const {
    return pPropertyId < cBits && fBits.test(pPropertyId);
  }
  bool IsEmpty() const { return fBits.none(); }
  bool operator==(const TViewTypeSet&) const = default;

private:
  std::bitset<cBits> fBits;
};

/// The growth columns: vt_SizeChange, vt_SizeChangePercent,
/// vt_SizeChangeLastWeek, vt_SizeChangeLastMonth, vt_FilesChange.
const TViewTypeSet& GrowthViewTypes();

// ---------------------------------------------------------------------------
// The table of own columns

/// The default alignment of a list column.

/// The groups of the column pickers.
enum class TColumnCategory : uint8_t {
  ccCommon,
  ccDateAndTime,
  ccChecksum,
  ccPermissions,
  ccOthers
};
std::string_view EnumTypeName(TColumnCategory);
std::string_view EnumIdentifier(TColumnCategory pValue);
/// The translated text of a category ("Common", "Date and Time",
/// "Checksum", "Permissions", "Others").
std::string CategoryCaption(TColumnCategory pCategory);

/// What the program knows of one own column. English texts; the captions
/// are translated by TMetaDataHelper::GetCaption.
struct TViewTypeInfo {
  TViewType ViewType;
  std::string_view Caption;     ///< the short caption
  std::string_view LongCaption; ///< the long caption (= Caption for most)
  bool Translatable;            ///< false for the fixed texts ("Protocol prefix" ...)
  /// The system column that stands for it; invalid for none. (vt_Files is
  /// looked up by name, "System.FileCount", by the shell layer.)
  TShellColumnId SystemColumn;
  int32_t Width; ///< pixels
  TAlignment Alignment;
  TColumnCategory Category;
  std::string_view SearchField; ///< field name of remote search services; "" for none
};

/// Operations on TViewType. Pure; thread-safe.
struct TMetaDataHelper {
  /// The table entry of a view type; EUnknownEnumException outside
  /// vt_Name..vt_SimilarFilename.
  static const TViewTypeInfo& GetInfo(TViewType pValue);
  /// The translated caption; the long form differs for vt_Size,
  /// vt_Allocated, vt_Wasted, vt_LastChange, vt_LastAccess and
  /// vt_DisplayPathWithoutName. EUnknownEnumException outside the
  /// enumeration.
  static std::string GetCaption(TViewType pValue, bool pLongForm = false);
  /// The system column of the table; the invalid id for none.
  static TShellColumnId ToShellColumnId(TViewType pValue);
  /// The first view type (by ordinal) whose system column is pColumn: the
  /// system path gives vt_DisplayPath, the parent-folder property
  /// vt_DisplayPathWithoutName. nullopt when none.
  static std::optional<TViewType> TryFromShellColumnId(const TShellColumnId& pColumn);
  /// A view type by name: quotes at both ends removed; "Fullpath" gives
  /// vt_DisplayPath, "System.FileCount" vt_Files; then "vt_" + name among
  /// the enumeration names, then the translated short and long captions,
  /// case ignored. nullopt when none; raises nothing.
  static std::optional<TViewType> TryFromName(std::string_view pName);
};

/// Hash of column ids for dictionaries and sets keyed by them: Bob
/// Jenkins' lookup3 (hashlittle, initial value 0) of the id's 20 bytes
/// (the GUID in its binary form, then the property id, little-endian).
struct TShellColumnIdHash {
  size_t operator()(const TShellColumnId& pColumn) const noexcept;
  /// The 32-bit hash itself.
  static uint32_t Hash(const TShellColumnId& pColumn) noexcept;
};

// ---------------------------------------------------------------------------
// Operations on column ids as metadata

/// The item model's operations on TShellColumnId (own columns, pattern
/// targets, the program's fixed columns). Pure; thread-safe.
struct TMetaDataColumnHelper {
  /// (cMetaDataFormatId, ordinal).
  static TShellColumnId FromMetaData(TViewType pValue) { return MetaDataColumn(pValue); }
  /// The view type of an own column: the low byte of its property id.
  static TViewType GetMetaData(const TShellColumnId& pColumn) {
    return static_cast<TViewType>(pColumn.PropertyId & 0xFFu);
  }
  /// An own column whose property id is at most 71 and lies in the set.
  static bool InMetaDataSet(const TShellColumnId& pColumn, const TViewTypeSet& pViewTypes);
  /// InMetaDataSet with the growth columns.
  static bool InFixedMetaDataSet(const TShellColumnId& pColumn);
  static bool IsContainedIn(const TShellColumnId& pColumn, const TMetaDataArray& pColumns);
  /// An own column becomes its system column (the invalid id when it has
  /// none); any other id is returned unchanged.
  static TShellColumnId Normalize(const TShellColumnId& pColumn);
  /// "DisplayPath" for an own column, "FileName" for a pattern-target
  /// column, "Vell.ChildCount" / "Vell.ItemCount"; for any other id the
  /// canonical name of its normalised form ("System.Size"), or its key text
  /// ("{FMTID} pid") when the property table does not name it.
  static std::string GetCanonicalName(const TShellColumnId& pColumn);
  /// The column of a canonical name: own column name or caption, pattern
  /// target caption, "ChildCount"/"ItemCount" with or without "Vell.", a
  /// property's canonical name with or without "System.", a key text.
  /// The document save date always comes out as vt_OfficeLastSaveDate.
  /// nullopt when nothing matches.
  static std::optional<TShellColumnId> FromCanonicalName(std::string_view pName);
  /// The display caption of a column id.
  static std::string GetDescription(const TShellColumnId& pColumn);
  /// The layout of a column: own columns from their table, the extra
  /// count and permission columns fixed, any other family from the
  /// IColumnInfoProvider registered in the global container under its format
  /// id (braced), else from the property table (the volume's free space then
  /// right aligned). A width below 20 becomes 100. Errors of a provider
  /// other than a missing registration propagate. Thread-safe.
  static TColumnInfo GetColumnInfo(const TShellColumnId& pColumn);
  /// The column pickers' group: "Common", "Date and Time", "Checksum",
  /// "Permissions" or "Others" (translated).
  static TColumnCategory GetCategory(const TShellColumnId& pColumn);
  /// The target of a pattern-target column, vt_DisplayPath (ptaFullPath),
  /// vt_Owner (ptaOwner) and vt_Name (ptaObjectName). EUnknownValueException
  /// "Given TMetaData cannot be converted to TPatternTarget" for any other.
  static TPatternTarget ToPatternTarget(const TShellColumnId& pColumn);
  /// The field name for remote search services ("filename", "parentlink",
  /// "size" ...); "unknown" for columns they do not know.
  static std::string ToSearchFieldName(const TShellColumnId& pColumn);
};

/// Pattern targets. Pure; thread-safe.
struct TPatternTargetHelper {
  /// The translated caption; EUnknownEnumException outside 0..9.
  static std::string GetCaption(TPatternTarget pValue);
  /// The target whose caption equals pCaption exactly (case counts).
  static std::optional<TPatternTarget> TryFromCaption(std::string_view pCaption);
  /// The column id of a target; EUnknownEnumException "TPatternTarget <n>
  /// cannot be converted to TMetaData" outside 0..9.
  static TShellColumnId ToShellColumnId(TPatternTarget pValue);
};

/// Arrays of column ids. Pure.
struct TMetaDataArrayHelper {
  static bool IsEmpty(const TMetaDataArray& pColumns) { return pColumns.empty(); }
  /// The elements not in pOther, in their order, duplicates kept.
  static TMetaDataArray Without(const TMetaDataArray& pColumns, const TMetaDataArray& pOther);
  /// The valid elements, each once, in the order of first occurrence.
  static TMetaDataArray Distinct(const TMetaDataArray& pColumns);
};

/// Implemented by objects that cannot query their column values themselves
/// (placeholder items), so that a caller can give them the value.
class IViewTypeSetter {
public:
  static constexpr TGuid IID{"{1EF9DA42-1D47-4786-A8EC-11F1E4F2C532}"};
  virtual ~IViewTypeSetter() = default;
  virtual void SetValue(const TShellColumnId& pColumn, const TVariant& pValue) = 0;
};

} // namespace norvane
