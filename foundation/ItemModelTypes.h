// The small value types of the item model that the settings already hold:
// item counts, size formats, file-attribute letters, the recursion level of
// the expanded tree and the presenter ids with their persistent keys. The
// item model builds its items, formatting and filtering on them later; here
// they are values with the operations the settings need, and their
// settings form (a section per record, one value per field).
#pragma once

#include "concurrency/GenericsSerializable.h"
#include "foundation/ShellColumnId.h"
#include "foundation/SysUtilsVariants.h"
#include "platform/Enums.h"
#include "platform/Guid.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

struct TRecordInfo; // the settings' field tables (settings/Rtti.h)

// ---------------------------------------------------------------------------
// Item counts

/// The number of files and folders below a root. Additions are plain:
/// a count shared by several workers is a TAtomicItemCount
/// (model/ModelRecords.h), of which this is the snapshot.
struct TItemCount {
  int64_t Files = 0;
  int64_t Folders = 0;

  static TItemCount CreateNew() { return {}; }
  void IncreaseFilesCount(int64_t pAmount) { Files += pAmount; }
  void IncreaseFolderCount(int64_t pAmount) { Folders += pAmount; }
  bool operator==(const TItemCount&) const = default;
};
/// Field table "TItemCount": Files, Folders (defined by the settings).
const TRecordInfo& RttiRecordInfo(const TItemCount*);

// ---------------------------------------------------------------------------
// Size formats

/// The unit sizes are shown in. The five concrete units are powers of 1024;
/// suAuto picks one per value; suDefault stands for the settings' unit and
/// is replaced before anything is formatted.
enum class TSizeUnit : uint8_t { suByte, suKilo, suMega, suGiga, suTera, suAuto, suDefault };
std::string_view EnumTypeName(TSizeUnit);
std::string_view EnumIdentifier(TSizeUnit pValue);

/// Whether a unit is appended: never, to byte sizes only, or also to
/// counts.
enum class TIncludeUnit : uint8_t { iuNoUnit, iuSizeValues, iuAlways };
std::string_view EnumTypeName(TIncludeUnit);
std::string_view EnumIdentifier(TIncludeUnit pValue);

/// How a size is formatted: unit, decimals and whether the unit is shown.
struct TSizeFormat {
  TSizeUnit SizeUnit = TSizeUnit::suAuto;
  int32_t Decimals = 0;
  TIncludeUnit IncludeUnit = TIncludeUnit::iuSizeValues;

  /// The three fields; the decimals are 0 for suByte whatever is given.
  static TSizeFormat Create(TSizeUnit pSizeUnit, int32_t pDecimals, TIncludeUnit pIncludeUnit);
  /// (pSizeUnit, 0, iuSizeValues).
  static TSizeFormat Create(TSizeUnit pSizeUnit);
  /// (suAuto, 0, iuSizeValues): the program's default format.
  static TSizeFormat Default() { return Create(TSizeUnit::suAuto, 0, TIncludeUnit::iuSizeValues); }
  /// (suByte, 0, iuNoUnit): plain byte counts.
  static TSizeFormat Bytes() { return Create(TSizeUnit::suByte, 0, TIncludeUnit::iuNoUnit); }

  bool operator==(const TSizeFormat&) const = default;
};
/// Field table "TSizeFormat": SizeUnit, Decimals, IncludeUnit (defined by
/// the settings).
const TRecordInfo& RttiRecordInfo(const TSizeFormat*);

// ---------------------------------------------------------------------------
// File attributes

/// A 32-bit set whose bit n is the platform attribute value 1 << n; bit 31
/// marks attributes that were not available.
using TAttributes = uint32_t;

/// The unknown-attributes flag.
inline constexpr TAttributes cUnknownAttributes = 0x80000000u;

/// The set the text "*" stands for: R H S D A T Q L C O E Z (not I, P, U,
/// M).
inline constexpr TAttributes cAllLetterAttributes = 0xDF37u;
/// The bit FromLetter gives for a character that is no attribute letter.
inline constexpr uint8_t cNoAttributeBit = 31;

/// Conversions of attribute sets: the platform attribute word, column
/// values and the letter text the lists, filters and exports use. Pure;
/// thread-safe.
struct TAttributesHelper {
  /// The word unchanged, except that -1 (invalid attributes) gives the
  /// unknown flag alone.
  static TAttributes FromFileAttributes(int32_t pValue) noexcept;
  /// The 32 bits unchanged, the unknown flag included.
  static int32_t ToFileAttributes(TAttributes pAttributes) noexcept {
    return static_cast<int32_t>(pAttributes);
  }
  /// A text value is parsed with FromString (so it may raise
  /// EConvertError); a number is taken as the attribute word, signed or
  /// unsigned (0 when it does not fit 32 bits; empty gives 0); null and any
  /// other kind give the unknown flag alone.
  static TAttributes FromVariant(const TVariant& pValue);
  /// The set of a letter text: "" gives the empty set, "*" exactly gives
  /// cAllLetterAttributes; otherwise each character is a letter (either
  /// case; N stands for I). EConvertError "Unknown File Attribute 'x' in
  /// string '...'" for a character that is no letter and "File Attribute
  /// 'x' exists more then one time in string '...'" for a repeated one.
  static TAttributes FromString(std::string_view pValue);
  /// The letters of the members present, in the order R H S D A C Q T O U P
  /// L E Z I M; members without a letter and the unknown flag write
  /// nothing. Pure.
  static std::string ToString(TAttributes pAttributes);
};

/// One member of an attribute set, by its bit number. Pure; thread-safe.
struct TAttributeHelper {
  /// The bit of an attribute letter (either case; N is a second spelling of
  /// I); cNoAttributeBit for any other character, or for a text that is not
  /// exactly one character.
  static uint8_t FromLetter(std::string_view pCharacter);
  static uint8_t FromLetter(char pCharacter) {
    return FromLetter(std::string_view(&pCharacter, 1));
  }
  /// The translated caption of a bit ("Readonly", "Hidden" ...); "" for a
  /// bit without caption.
  static std::string GetCaption(uint8_t pBit);
};

// ---------------------------------------------------------------------------
// The program's own columns

/// The program's own columns. The ordinal is the property id of the
/// column's TShellColumnId (format id cMetaDataFormatId) and is stored in
/// settings and exports, so values are only ever appended. Captions, layout
/// and the mapping to system properties: model/metadata/MetaDataColumns.h.
enum class TViewType : uint8_t {
  vt_Name,
  vt_DisplayPath,
  vt_Size,
  vt_Allocated,
  vt_Percent,
  vt_Wasted,
  vt_CDSize,
  vt_Files,
  vt_Folders,
  vt_LastChange,
  vt_LastAccess,
  vt_CreationDate,
  vt_Owner,
  vt_Attributes,
  vt_FileType,
  vt_Extension,
  vt_DisplayPathWithoutName,
  vt_CompressionRate,
  vt_Permissions,
  vt_DirLevel,
  vt_AverageFileSize,
  vt_Version,
  vt_Error,
  vt_Annotation,
  vt_Title,
  vt_CurrentDate,
  vt_Hardlinks,
  vt_ADS,
  vt_MD5,
  vt_UserFullName,
  vt_UserComment,
  vt_OfficeAuthor,
  vt_OfficeLastSaveDate,
  vt_SizeChange,
  vt_SizeChangePercent,
  vt_SizeChangeLastWeek,
  vt_SizeChangeLastMonth,
  vt_PathLength,
  vt_SHA256,
  vt_InheritPermissions,
  vt_OwnPermissions,
  vt_LinkTarget,
  vt_FilesChange,
  vt_FRN,
  vt_UserQuotaUsage,
  vt_UserQuotaLimit,
  vt_LongHintText,
  vt_Cost,
  vt_Description,
  vt_OwnerSID,
  vt_EffectiveFullPath,
  vt_DirLevelAbsolute,
  vt_MatchReason,
  vt_NameWithoutExtension,
  vt_VersionCount,
  vt_ProtocolPrefix,
  vt_LocalPathOnRemoteSystem,
  vt_FullPath,
  vt_PathWithoutName,
  vt_ErrorCode,
  vt_ObjectID,
  vt_ImageIndex,
  vt_PathDelimiter,
  vt_GroupID,
  vt_NameLength,
  vt_SimilarFilename
};
/// The number of TViewType values (vt_Name .. vt_SimilarFilename).
inline constexpr uint32_t cViewTypeCount = 66;
std::string_view EnumTypeName(TViewType);
/// "vt_Name" ...; "" for an ordinal outside the enumeration.
std::string_view EnumIdentifier(TViewType pValue);

/// A list of columns.
using TMetaDataArray = std::vector<TShellColumnId>;

/// The program's own column of a view type.
constexpr TShellColumnId MetaDataColumn(TViewType pViewType) {
  return TShellColumnId{cMetaDataFormatId, static_cast<uint32_t>(pViewType)};
}

// ---------------------------------------------------------------------------
// Recursion level

/// The kinds of items a tree holds.
enum class THierarchicalObjectType : uint8_t { htFolder, htFile, htFileCollection };
std::string_view EnumTypeName(THierarchicalObjectType);
std::string_view EnumIdentifier(THierarchicalObjectType pValue);
/// Stored as its bit mask (htFolder 1, htFile 2, htFileCollection 4).
using THierarchicalObjectTypes = TEnumSet<THierarchicalObjectType>;

/// Which marked items a level restricts to; ms_Checked and ms_Selected
/// restrict, the others do not.
enum class TMarkState : uint8_t {
  ms_All,
  ms_Checked,
  ms_Selected,
  ms_UnChecked,
  ms_UnSelected,
  ms_UnSpecified
};
std::string_view EnumTypeName(TMarkState);
std::string_view EnumIdentifier(TMarkState pValue);

/// The states of an item in a view. Ordinals are stored and compared.
enum class TViewState : uint8_t {
  vsSelected,
  vsExpanded,
  vsVisible,
  vsExpandable,
  vsChecked,
  vsInitialized
};
std::string_view EnumTypeName(TViewState);
std::string_view EnumIdentifier(TViewState pValue);

/// Texts and view states of mark states. Pure; thread-safe.
struct TMarkStateHelper {
  /// The translated name: "None", "Checked", "Selected", "Unchecked",
  /// "Unselected"; "" for ms_UnSpecified.
  static std::string ToString(TMarkState pValue);
  /// ms_All -> vsVisible, ms_Checked -> vsChecked, ms_Selected ->
  /// vsSelected; EInvalidArgumentValue "Cannot determine TViewState for
  /// TMarkState: <name>" for the others.
  static TViewState ToViewState(TMarkState pValue);
};

class IMetaDataFormatter; // an item as the views and exports see it (shell/)

/// The view whose item states (selected, checked, expanded, initialised) a
/// recursion level asks. The settings only carry a reference (none by
/// default); the views implement it. Implementations are thread-safe.
class IViewStateProvider {
public:
  static constexpr TGuid IID{"{A8BA5F3D-22DB-41FE-8A12-224FD04184D1}"};
  virtual ~IViewStateProvider() = default;
  /// Whether the view shows pItem in the state (false for an item the
  /// view does not hold).
  virtual bool HasViewState(IMetaDataFormatter& pItem, TViewState pState) = 0;
};

/// Column numbers of the program's own columns that the recursion level
/// names (the column is cMetaDataFormatId with this property id).
inline constexpr uint32_t cDirLevelColumnNumber =
    static_cast<uint32_t>(TViewType::vt_DirLevel); ///< depth below the root
inline constexpr uint32_t cAllocatedColumnNumber =
    static_cast<uint32_t>(TViewType::vt_Allocated); ///< allocated size
/// The program's own column of a number.
constexpr TShellColumnId MetaDataColumn(uint32_t pColumnNumber) {
  return TShellColumnId{cMetaDataFormatId, pColumnNumber};
}

/// Which items of a tree are enumerated or shown: the items whose value of
/// MetaData passes Value (for the depth column: at most Value levels deep;
/// for any other column: at least Value), of the given kinds, with the
/// optional restrictions to expanded, initialised or marked items and to
/// items not smaller than FilterSmallerThan. A value type. The test of an
/// item and the level's text need the items: TRecursionLevelHelper
/// (model/ModelRecords.h).
struct TRecursionLevel {
  static constexpr double cUnlimited = 2147483647.0;

  TShellColumnId MetaData;
  double Value = 0;
  bool IncludeExpandedOnly = false;
  bool IncludeInitializedOnly = false;
  TMarkState MarkState = TMarkState::ms_All;
  std::shared_ptr<IViewStateProvider> QueryablePresenter;
  THierarchicalObjectTypes HierarchicalObjectTypes;
  int64_t FilterSmallerThan = 0;
  TShellColumnId FilterSmallerThanMetaData;
  bool FlatListOnly = false;

  /// The five given fields; no initialised-only or mark restriction, no
  /// size filter (on the allocated-size column), not a flat list.
  static TRecursionLevel Create(const TShellColumnId& pMetaData, double pValue,
                                bool pIncludeExpandedOnly,
                                THierarchicalObjectTypes pHierarchicalObjectTypes,
                                std::shared_ptr<IViewStateProvider> pQueryablePresenter = {});
  /// Every depth and every kind of item.
  static TRecursionLevel Unrestricted();
  /// Every depth, folders and file collections.
  static TRecursionLevel Full();
  /// Every depth, files only.
  static TRecursionLevel AllFiles();
  /// The neutral element of Maximize: invalid columns, value 0, every
  /// restriction on, no kinds, the largest size filter.
  static TRecursionLevel Minimal();

  /// Column, value (exactly), expanded-only flag and kinds equal; the
  /// other fields are not compared.
  bool Equals(const TRecursionLevel& pCompareTo) const;
  /// The depth column beyond 100 levels, folders and file collections
  /// included, not restricted to expanded items.
  bool IsFull() const;
  /// The level that includes what either level includes (see the fields:
  /// the larger value, the union of kinds, the weaker restrictions).
  TRecursionLevel Maximize(const TRecursionLevel& pMergeWith) const;
};

// ---------------------------------------------------------------------------
// Enumerator flags

/// The flags that scans, searches and file operations start their
/// enumerators with (bit n is the flag of ordinal n; stored as that 16-bit
/// mask). The enumerators define what each flag does; heoDefault passed
/// alone to an enumerator's Reset means "keep the current flags".
enum class THierarchicalEnumeratorFlag : uint8_t {
  heoFollowLinks,
  heoTrackHardLinksAndADS,
  heoNoCaching,
  heoIgnoreItemAttributes,
  heoUseBackupPrivilege,
  heoLegacy,
  heoNoRecursive,
  heoIncludeADStructure,
  heoForceUserImpersonation,
  heoDebugLogging,
  heoDefault,
  heoTrackSharepointFileVersions,
};
std::string_view EnumTypeName(THierarchicalEnumeratorFlag);
std::string_view EnumIdentifier(THierarchicalEnumeratorFlag pValue);
using THierarchicalEnumeratorFlags = TEnumSet<THierarchicalEnumeratorFlag>;

// ---------------------------------------------------------------------------
// Presenter ids

/// A view of the program (chart, list, panel, result list).
using TPresenterID = TGuid;
/// A list of views.
using TPresenterIDs = std::vector<TPresenterID>;

/// The fixed ids of the program's views. Results is the result list of the
/// index search.
struct TKnownPresenters {
  static constexpr TPresenterID Results{"{38C7C5B9-D07F-40D1-94DB-A2AD8F05E91E}"};
  static constexpr TPresenterID PieChart{"{5150E69B-0BFC-4B40-ACBA-08C1067CF840}"};
  static constexpr TPresenterID BarChart{"{52D3CB8C-584F-43AE-B693-B7EE7D335306}"};
  static constexpr TPresenterID Treemap{"{C291B481-96A7-4A83-8108-BD24297FD2DF}"};
  static constexpr TPresenterID ExtensionsBarChart{"{2A1FEB54-09B5-4CDE-85B8-F638418E5DFB}"};
  static constexpr TPresenterID ExtensionsMap{"{77196635-3B2B-45F9-B5DB-D052246F8C3A}"};
  static constexpr TPresenterID UsersBarChart{"{696DB6EA-7045-4E58-9148-FEEF3332F95A}"};
  static constexpr TPresenterID UsersMap{"{565E0BD2-A182-4FEB-A433-6901FAED4DC7}"};
  static constexpr TPresenterID AgeOfFilesChart{"{B84E1DDF-AC14-4086-B138-C9B1E429310F}"};
  static constexpr TPresenterID HistoryChart{"{6C91A39C-53E6-41D4-A1D6-DA38728DE689}"};
  static constexpr TPresenterID ExtensionsPieChart{"{ACB618E8-F313-4214-B507-D83B15172128}"};
  static constexpr TPresenterID UsersPieChart{"{04C75278-8495-4676-9D6C-E6B840114B3E}"};
  static constexpr TPresenterID SizeOfFilesChart{"{3F423A02-9028-4269-B63E-E2E186B8F8F9}"};
  static constexpr TPresenterID TopFilesList{"{F8B6CC7A-3006-4030-BB89-3648CCDE64FB}"};
  static constexpr TPresenterID Scantree{"{2B51C689-03FB-4A5B-86AB-21A3DA602335}"};
  static constexpr TPresenterID DetailsList{"{C3A81AE2-AC4C-4458-9F5C-D2916BB7AC19}"};
  static constexpr TPresenterID ExtensionsList{"{50C126F5-1295-4E5C-8A1E-B9D505C5D902}"};
  static constexpr TPresenterID UsersList{"{6FE27C00-2C5C-46B7-8395-F190907FD6B6}"};
  static constexpr TPresenterID ScansList{"{58DDA5EC-D5FA-44C4-A943-12A1B1F65FF0}"};
  static constexpr TPresenterID OverviewPanel{"{EFFAF4C7-D78F-48F6-B369-6369A4B3A337}"};
  static constexpr TPresenterID DupfilesList{"{6F0B4C34-7F6B-4678-B9B6-9B49DBE9E2E3}"};
  static constexpr TPresenterID SimilarFolders{"{2F08EC91-BF79-4328-9F5C-822A73A0CCD7}"};
  static constexpr TPresenterID SimilarFoldersTreemap{"{4B1C5FF3-F90C-4EA3-9B83-783A3399C0A4}"};
  static constexpr TPresenterID StatusBar{"{01870B62-20A1-41D1-B264-768B6A066018}"};
  static constexpr TPresenterID ShellCombo{"{F19518AA-76AF-44E6-B695-6F1FC645E474}"};
  static constexpr TPresenterID BiggestSearch{"{AF44DBBF-E8B4-428B-B950-A2B1AEBC5E2F}"};
  static constexpr TPresenterID OldestSearch{"{FDD41C9C-BB9C-4FE6-9167-12901663C2F8}"};
  static constexpr TPresenterID TemporarySearch{"{BDB863F7-A2EF-48A5-9322-2921B1C94468}"};
  static constexpr TPresenterID InternetSearch{"{195B998E-C5E8-4975-8B40-FA92B59B5918}"};
  static constexpr TPresenterID DuplicatesSearch{"{0CF322A0-B424-423D-BFB6-F3A61CFAB4E0}"};
  static constexpr TPresenterID UniqueSearch{"{8E1F9EDF-5308-41B9-BD15-B304077CCC8B}"};
  static constexpr TPresenterID CustomSearch{"{E65978EA-DA70-4A3E-AE99-30B358532CA5}"};
  static constexpr TPresenterID BasicSearch{"{DD20B240-34EB-4383-BE9C-308469214818}"};
  static constexpr TPresenterID JumpList{"{BCC9C71B-EC94-495B-819B-75FB53DE2F13}"};
  static constexpr TPresenterID PermissionChanges{"{E6AE5189-C81D-473C-86E4-4D4CB41F1592}"};
  static constexpr TPresenterID ConfigureScans{"{0821C84B-BA90-4764-95C0-88787E8839F7}"};
};

/// Conversions of presenter ids. Pure; thread-safe.
struct TPresenterIDHelper {
  /// The persistent key of a view ("PieChart", "DetailsList", ...); for an
  /// id without key, known or not, its braced upper-case GUID text.
  static std::string ToKeyString(const TPresenterID& pID);
  /// The id of a persistent key: a key of the table (ASCII case ignored) or
  /// a braced GUID text; nullopt for anything else.
  static std::optional<TPresenterID> TryFromKeyString(std::string_view pKey);
  /// As TryFromKeyString; EConvertError "'<key>' is no known presenter key"
  /// for anything else.
  static TPresenterID FromKeyString(std::string_view pKey);
  /// The braced GUID text.
  static std::string ToString(const TPresenterID& pID) { return pID.ToString(); }
  /// The translated caption of a view ("Folders Pie Chart"); ENotImplemented
  /// "<GUID> is no known TPresenterID" for an id without caption.
  static std::string ToCaption(const TPresenterID& pID);
};

// ---------------------------------------------------------------------------
// Settings form of the records: a section named after the value, holding
// one value per field, named after the field. Enumerations as ordinals,
// sets as bit masks, a column id as the section "Column" with "fmtid" and
// "pid".

template <> struct TOptionsValue<TItemCount> {
  static std::string TypeName() { return "TItemCount"; }
  static bool Read(IOptionsReaderWriter& pReader, std::string_view pName, TItemCount& pValue);
  static void Write(IOptionsReaderWriter& pWriter, std::string_view pName,
                    const TItemCount& pValue);
};

template <> struct TOptionsValue<TSizeFormat> {
  static std::string TypeName() { return "TSizeFormat"; }
  /// A unit or include-unit ordinal outside its enumeration is reported to
  /// the conversion-exception event and that field keeps its value.
  static bool Read(IOptionsReaderWriter& pReader, std::string_view pName, TSizeFormat& pValue);
  static void Write(IOptionsReaderWriter& pWriter, std::string_view pName,
                    const TSizeFormat& pValue);
};

/// The presenter reference is not stored.
template <> struct TOptionsValue<TRecursionLevel> {
  static std::string TypeName() { return "TRecursionLevel"; }
  static bool Read(IOptionsReaderWriter& pReader, std::string_view pName, TRecursionLevel& pValue);
  static void Write(IOptionsReaderWriter& pWriter, std::string_view pName,
                    const TRecursionLevel& pValue);
};

/// The column-id form used inside the records above (section pName with
/// the child "Column" holding "fmtid" and "pid"; reading also takes
/// "FormatId" and "PropertyId" directly in pName). False, pValue unchanged,
/// when the section or a field is missing or does not convert.
bool ReadShellColumnIdValue(IOptionsReaderWriter& pReader, std::string_view pName,
                            TShellColumnId& pValue);
void WriteShellColumnIdValue(IOptionsReaderWriter& pWriter, std::string_view pName,
                             const TShellColumnId& pValue);

} // namespace norvane
