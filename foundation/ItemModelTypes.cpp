// The item model's value types that the settings hold (see ItemModelTypes.h).
#include "foundation/ItemModelTypes.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace norvane {

namespace {

template <typename E, size_t N>
std::string_view NameOf(const std::array<std::string_view, N>& pNames, E pValue) {
  auto index = static_cast<size_t>(pValue);
  return index < N ? pNames[index] : std::string_view{};
}

constexpr std::array<std::string_view, 7> kSizeUnitNames = {
    "suByte", "suKilo", "suMega", "suGiga", "suTera", "suAuto", "suDefault"};
constexpr std::array<std::string_view, 3> kIncludeUnitNames = {"iuNoUnit", "iuSizeValues",
                                                               "iuAlways"};
constexpr std::array<std::string_view, 3> kObjectTypeNames = {"htFolder", "htFile",
                                                              "htFileCollection"};
constexpr std::array<std::string_view, 12> kEnumeratorFlagNames = {
    "heoFollowLinks",          "heoTrackHardLinksAndADS",   "heoNoCaching",
    "heoIgnoreItemAttributes", "heoUseBackupPrivilege",     "heoLegacy",
    "heoNoRecursive",          "heoIncludeADStructure",     "heoForceUserImpersonation",
    "heoDebugLogging",         "heoDefault",                "heoTrackSharepointFileVersions"};
constexpr std::array<std::string_view, 6> kMarkStateNames = {
    "ms_All", "ms_Checked", "ms_Selected", "ms_UnChecked", "ms_UnSelected", "ms_UnSpecified"};

constexpr std::array<std::string_view, 66> kViewTypeNames = {
    "vt_Name",
    "vt_DisplayPath",
    "vt_Size",
    "vt_Allocated",
    "vt_Percent",
    "vt_Wasted",
    "vt_CDSize",
    "vt_Files",
    "vt_Folders",
    "vt_LastChange",
    "vt_LastAccess",
    "vt_CreationDate",
    "vt_Owner",
    "vt_Attributes",
    "vt_FileType",
    "vt_Extension",
    "vt_DisplayPathWithoutName",
    "vt_CompressionRate",
    "vt_Permissions",
    "vt_DirLevel",
    "vt_AverageFileSize",
    "vt_Version",
    "vt_Error",
    "vt_Annotation",
    "vt_Title",
    "vt_CurrentDate",
    "vt_Hardlinks",
    "vt_ADS",
    "vt_MD5",
    "vt_UserFullName",
    "vt_UserComment",
    "vt_OfficeAuthor",
    "vt_OfficeLastSaveDate",
    "vt_SizeChange",
    "vt_SizeChangePercent",
    "vt_SizeChangeLastWeek",
    "vt_SizeChangeLastMonth",
    "vt_PathLength",
    "vt_SHA256",
    "vt_InheritPermissions",
    "vt_OwnPermissions",
    "vt_LinkTarget",
    "vt_FilesChange",
    "vt_FRN",
    "vt_UserQuotaUsage",
    "vt_UserQuotaLimit",
    "vt_LongHintText",
    "vt_Cost",
    "vt_Description",
    "vt_OwnerSID",
    "vt_EffectiveFullPath",
    "vt_DirLevelAbsolute",
    "vt_MatchReason",
    "vt_NameWithoutExtension",
    "vt_VersionCount",
    "vt_ProtocolPrefix",
    "vt_LocalPathOnRemoteSystem",
    "vt_FullPath",
    "vt_PathWithoutName",
    "vt_ErrorCode",
    "vt_ObjectID",
    "vt_ImageIndex",
    "vt_PathDelimiter",
    "vt_GroupID",
    "vt_NameLength",
    "vt_SimilarFilename",
};

// The length of the UTF-8 sequence at pOffset (1 for a stray byte), never
// past the end.
size_t Utf8SequenceLength(std::string_view pText, size_t pOffset) {
  const auto lead = static_cast<unsigned char>(pText[pOffset]);
  size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(length, pText.size() - pOffset);
}

struct TAttributeLetter {
  char Letter;
  unsigned Bit;
};
// The order in which the letters are written.
constexpr std::array<TAttributeLetter, 16> kAttributeLetters = {{{'R', 0},
                                                                 {'H', 1},
                                                                 {'S', 2},
                                                                 {'D', 4},
                                                                 {'A', 5},
                                                                 {'C', 11},
                                                                 {'Q', 9},
                                                                 {'T', 8},
                                                                 {'O', 12},
                                                                 {'U', 20},
                                                                 {'P', 19},
                                                                 {'L', 10},
                                                                 {'E', 14},
                                                                 {'Z', 15},
                                                                 {'I', 13},
                                                                 {'M', 22}}};

struct TPresenterEntry {
  TPresenterID Id;
  std::string_view Key;      // empty: the GUID text is the key
  std::string_view Caption1; // empty: no caption
  std::string_view Caption2; // second text, joined with a blank
};

// In the order in which the helpers test them.
constexpr TPresenterEntry kPresenters[] = {
    {TKnownPresenters::Results, "", "Results", ""},
    {TKnownPresenters::PieChart, "PieChart", "Folders", "Pie Chart"},
    {TKnownPresenters::BarChart, "BarChart", "Folders", "Bar Chart"},
    {TKnownPresenters::Treemap, "Treemap", "Treemap Chart", ""},
    {TGuid("{2A1FEB54-09B5-4CDE-85B8-F638418E5DFB}"), "ExtensionsBarChart", "Extensions",
     "Bar Chart"},
    {TGuid("{77196635-3B2B-45F9-B5DB-D052246F8C3A}"), "ExtensionsMap", "Extensions",
     "Treemap Chart"},
    {TGuid("{696DB6EA-7045-4E58-9148-FEEF3332F95A}"), "UsersBarChart", "Users", "Bar Chart"},
    {TGuid("{565E0BD2-A182-4FEB-A433-6901FAED4DC7}"), "UsersMap", "Users", "Treemap Chart"},
    {TGuid("{B84E1DDF-AC14-4086-B138-C9B1E429310F}"), "AgeOfFilesChart", "Age of files",
     "Bar Chart"},
    {TGuid("{6C91A39C-53E6-41D4-A1D6-DA38728DE689}"), "HistoryChart", "History", "Chart"},
    {TGuid("{ACB618E8-F313-4214-B507-D83B15172128}"), "ExtensionsPieChart", "Extensions",
     "Pie Chart"},
    {TGuid("{04C75278-8495-4676-9D6C-E6B840114B3E}"), "UsersPieChart", "Users", "Pie Chart"},
    {TGuid("{3F423A02-9028-4269-B63E-E2E186B8F8F9}"), "SizeOfFilesChart", "Size of files",
     "Bar Chart"},
    {TGuid("{F8B6CC7A-3006-4030-BB89-3648CCDE64FB}"), "TopFilesList", "Top files", ""},
    {TGuid("{2B51C689-03FB-4A5B-86AB-21A3DA602335}"), "Scantree", "Directory tree", ""},
    {TKnownPresenters::DetailsList, "DetailsList", "Details", ""},
    {TGuid("{50C126F5-1295-4E5C-8A1E-B9D505C5D902}"), "ExtensionsList", "Extensions", ""},
    {TGuid("{6FE27C00-2C5C-46B7-8395-F190907FD6B6}"), "UsersList", "Users", ""},
    {TGuid("{58DDA5EC-D5FA-44C4-A943-12A1B1F65FF0}"), "ScansList", "Drive List", ""},
    {TGuid("{EFFAF4C7-D78F-48F6-B369-6369A4B3A337}"), "OverviewPanel", "Scan Overview", ""},
    {TGuid("{6F0B4C34-7F6B-4678-B9B6-9B49DBE9E2E3}"), "DupfilesList", "Duplicate files", ""},
    {TGuid("{2F08EC91-BF79-4328-9F5C-822A73A0CCD7}"), "SimilarFolders", "Similar folders", ""},
    {TGuid("{4B1C5FF3-F90C-4EA3-9B83-783A3399C0A4}"), "SimilarFoldersTreemap", "Similar folders",
     "Treemap Chart"},
    {TGuid("{01870B62-20A1-41D1-B264-768B6A066018}"), "StatusBar", "Status Bar", ""},
    {TGuid("{F19518AA-76AF-44E6-B695-6F1FC645E474}"), "ShellCombo", "Directory Dropdown", ""},
    {TGuid("{AF44DBBF-E8B4-428B-B950-A2B1AEBC5E2F}"), "BiggestSearch", "Biggest Files", ""},
    {TGuid("{FDD41C9C-BB9C-4FE6-9167-12901663C2F8}"), "OldestSearch", "Oldest Files", ""},
    {TGuid("{BDB863F7-A2EF-48A5-9322-2921B1C94468}"), "TemporarySearch", "Temporary Files", ""},
    {TGuid("{195B998E-C5E8-4975-8B40-FA92B59B5918}"), "InternetSearch", "Internet Files", ""},
    {TGuid("{0CF322A0-B424-423D-BFB6-F3A61CFAB4E0}"), "DuplicatesSearch", "Duplicate Search", ""},
    {TGuid("{8E1F9EDF-5308-41B9-BD15-B304077CCC8B}"), "UniqueSearch", "Unique Files", ""},
    {TGuid("{E65978EA-DA70-4A3E-AE99-30B358532CA5}"), "CustomSearch", "Advanced Search", ""},
    {TKnownPresenters::BasicSearch, "", "Basic Search", ""},
    {TGuid("{BCC9C71B-EC94-495B-819B-75FB53DE2F13}"), "JumpList", "Jump List", ""},
    {TGuid("{E6AE5189-C81D-473C-86E4-4D4CB41F1592}"), "PermissionChanges", "Permission Changes",
     ""},
    {TKnownPresenters::ConfigureScans, "ConfigureScans", "", ""},
};

const TPresenterEntry* FindPresenter(const TPresenterID& pID) {
  for (const TPresenterEntry& entry : kPresenters)
    if (entry.Id == pID)
      return &entry;
  return nullptr;
}

/// An ordinal read from the storage that must name a member of E.
template <typename E, size_t N>
void ReadOrdinalField(IOptionsReaderWriter& pReader, std::string_view pName,
                      const std::array<std::string_view, N>& pNames, E& pField) {
  int32_t ordinal = 0;
  if (!pReader.ReadInteger(pName, ordinal))
    return;
  if (ordinal < 0 || static_cast<size_t>(ordinal) >= pNames.size()) {
    ReportConvertError(pReader, pName,
                       "'" + std::to_string(ordinal) + "' is not a valid " +
                           std::string(EnumTypeName(E{})) + " value");
    return;
  }
  pField = static_cast<E>(ordinal);
}

} // namespace

// --- Enumeration names --------------------------------------------------------

std::string_view EnumTypeName(TSizeUnit) {
  return "TSizeUnit";
}
std::string_view EnumIdentifier(TSizeUnit pValue) {
  return NameOf(kSizeUnitNames, pValue);
}
std::string_view EnumTypeName(TIncludeUnit) {
  return "TIncludeUnit";
}
std::string_view EnumIdentifier(TIncludeUnit pValue) {
  return NameOf(kIncludeUnitNames, pValue);
}
std::string_view EnumTypeName(THierarchicalEnumeratorFlag) {
  return "THierarchicalEnumeratorFlag";
}
std::string_view EnumIdentifier(THierarchicalEnumeratorFlag pValue) {
  return NameOf(kEnumeratorFlagNames, pValue);
}
std::string_view EnumTypeName(THierarchicalObjectType) {
  return "THierarchicalObjectType";
}
std::string_view EnumIdentifier(THierarchicalObjectType pValue) {
  return NameOf(kObjectTypeNames, pValue);
}
std::string_view EnumTypeName(TMarkState) {
  return "TMarkState";
}
std::string_view EnumIdentifier(TMarkState pValue) {
  return NameOf(kMarkStateNames, pValue);
}

std::string_view EnumTypeName(TViewType) {
  return "TViewType";
}
std::string_view EnumIdentifier(TViewType pValue) {
  return NameOf(kViewTypeNames, pValue);
}

// --- TSizeFormat --------------------------------------------------------------

TSizeFormat TSizeFormat::Create(TSizeUnit pSizeUnit, int32_t pDecimals, TIncludeUnit pIncludeUnit) {
  TSizeFormat result;
  result.SizeUnit = pSizeUnit;
  result.Decimals = pSizeUnit == TSizeUnit::suByte ? 0 : pDecimals;
  result.IncludeUnit = pIncludeUnit;
  return result;
}

TSizeFormat TSizeFormat::Create(TSizeUnit pSizeUnit) {
  return Create(pSizeUnit, 0, TIncludeUnit::iuSizeValues);
}

// --- TAttributesHelper --------------------------------------------------------

TAttributes TAttributesHelper::FromFileAttributes(int32_t pValue) noexcept {
  return pValue == -1 ? cUnknownAttributes : static_cast<TAttributes>(pValue);
}

TAttributes TAttributesHelper::FromVariant(const TVariant& pValue) {
  using K = TVariant::TKind;
  switch (pValue.Kind()) {
  case K::vkString:
    return FromString(pValue.AsString());
  case K::vkInteger: {
    // The word may come signed (-1, the unknown flag set) or unsigned.
    const int64_t value = pValue.AsInt();
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<uint32_t>::max())
      return 0;
    return FromFileAttributes(static_cast<int32_t>(static_cast<uint32_t>(value)));
  }
  case K::vkUInt64:
    return pValue.AsUInt() > std::numeric_limits<uint32_t>::max()
               ? 0
               : static_cast<TAttributes>(pValue.AsUInt());
  case K::vkEmpty:
  case K::vkBoolean:
  case K::vkDouble:
    return FromFileAttributes(VarToIntDef(pValue, 0));
  default: // null (no value), dates, arrays
    return cUnknownAttributes;
  }
}

TAttributes TAttributesHelper::FromString(std::string_view pValue) {
  if (pValue == "*")
    return cAllLetterAttributes;
  TAttributes result = 0;
  size_t offset = 0;
  while (offset < pValue.size()) {
    // One character, whole: a stray multi-byte character is named in the
    // message as it was typed.
    size_t length = Utf8SequenceLength(pValue, offset);
    std::string_view character = pValue.substr(offset, length);
    offset += length;
    const uint8_t bit = TAttributeHelper::FromLetter(character);
    if (bit == cNoAttributeBit)
      throw EConvertError("Unknown File Attribute '" + std::string(character) + "' in string '" +
                          std::string(pValue) + "'");
    const TAttributes member = TAttributes{1} << bit;
    if (result & member)
      throw EConvertError("File Attribute '" + std::string(character) +
                          "' exists more then one time in string '" + std::string(pValue) + "'");
    result |= member;
  }
  return result;
}

uint8_t TAttributeHelper::FromLetter(std::string_view pCharacter) {
  if (pCharacter.size() != 1)
    return cNoAttributeBit;
  char letter = pCharacter[0];
  if (letter >= 'a' && letter <= 'z')
    letter = static_cast<char>(letter - 'a' + 'A');
  if (letter == 'N')
    letter = 'I';
  for (const TAttributeLetter& entry : kAttributeLetters)
    if (entry.Letter == letter)
      return static_cast<uint8_t>(entry.Bit);
  return cNoAttributeBit;
}

std::string TAttributeHelper::GetCaption(uint8_t pBit) {
  switch (pBit) {
  case 0: return Translate("Readonly");
  case 1: return Translate("Hidden");
  case 2: return Translate("System");
  case 4: return Translate("Directory");
  case 5: return Translate("Archive");
  case 8: return Translate("Temporary");
  case 9: return Translate("Sparse File");
  case 10: return Translate("Mount Point / Symbolic Link");
  case 11: return Translate("Compressed");
  case 12: return Translate("Offline");
  case 13: return Translate("Content not Indexed");
  case 14: return Translate("Encrypted");
  case 15: return Translate("Alternate Data Streams");
  case 19: return Translate("Pinned");
  case 20: return Translate("Unpinned");
  default: return {};
  }
}

std::string TAttributesHelper::ToString(TAttributes pAttributes) {
  std::string result;
  for (const TAttributeLetter& letter : kAttributeLetters)
    if (pAttributes & (TAttributes{1} << letter.Bit))
      result += letter.Letter;
  return result;
}

// --- TRecursionLevel ----------------------------------------------------------

TRecursionLevel TRecursionLevel::Create(const TShellColumnId& pMetaData, double pValue,
                                        bool pIncludeExpandedOnly,
                                        THierarchicalObjectTypes pHierarchicalObjectTypes,
                                        std::shared_ptr<IViewStateProvider> pQueryablePresenter) {
  TRecursionLevel result;
  result.MetaData = pMetaData;
  result.Value = pValue;
  result.IncludeExpandedOnly = pIncludeExpandedOnly;
  result.HierarchicalObjectTypes = pHierarchicalObjectTypes;
  result.QueryablePresenter = std::move(pQueryablePresenter);
  result.IncludeInitializedOnly = false;
  result.MarkState = TMarkState::ms_All;
  result.FilterSmallerThan = 0;
  result.FilterSmallerThanMetaData = MetaDataColumn(cAllocatedColumnNumber);
  result.FlatListOnly = false;
  return result;
}

TRecursionLevel TRecursionLevel::Unrestricted() {
  using T = THierarchicalObjectType;
  return Create(MetaDataColumn(cDirLevelColumnNumber), cUnlimited, false,
                {T::htFolder, T::htFile, T::htFileCollection});
}

TRecursionLevel TRecursionLevel::Full() {
  using T = THierarchicalObjectType;
  return Create(MetaDataColumn(cDirLevelColumnNumber), cUnlimited, false,
                {T::htFolder, T::htFileCollection});
}

TRecursionLevel TRecursionLevel::AllFiles() {
  return Create(MetaDataColumn(cDirLevelColumnNumber), cUnlimited, false,
                {THierarchicalObjectType::htFile});
}

TRecursionLevel TRecursionLevel::Minimal() {
  TRecursionLevel result;
  result.MetaData = TShellColumnId{};
  result.FilterSmallerThanMetaData = TShellColumnId{};
  result.Value = 0;
  result.IncludeExpandedOnly = true;
  result.IncludeInitializedOnly = true;
  result.MarkState = TMarkState::ms_UnSpecified;
  result.HierarchicalObjectTypes = {};
  result.FlatListOnly = true;
  result.FilterSmallerThan = std::numeric_limits<int64_t>::max();
  return result;
}

bool TRecursionLevel::Equals(const TRecursionLevel& pCompareTo) const {
  return MetaData == pCompareTo.MetaData && Value == pCompareTo.Value &&
         IncludeExpandedOnly == pCompareTo.IncludeExpandedOnly &&
         HierarchicalObjectTypes == pCompareTo.HierarchicalObjectTypes;
}

bool TRecursionLevel::IsFull() const {
  return MetaData == MetaDataColumn(cDirLevelColumnNumber) && Value > 100 &&
         HierarchicalObjectTypes.Contains(THierarchicalObjectType::htFolder) &&
         HierarchicalObjectTypes.Contains(THierarchicalObjectType::htFileCollection) &&
         !IncludeExpandedOnly;
}

TRecursionLevel TRecursionLevel::Maximize(const TRecursionLevel& pMergeWith) const {
  // A level without a valid column contributes nothing but its merge partner.
  TRecursionLevel result = MetaData.IsValid() ? *this : Minimal();
  if (!MetaData.IsValid())
    result.MetaData = pMergeWith.MetaData;
  if (!result.QueryablePresenter)
    result.QueryablePresenter = pMergeWith.QueryablePresenter;
  if (!result.FilterSmallerThanMetaData.IsValid())
    result.FilterSmallerThanMetaData = pMergeWith.FilterSmallerThanMetaData;
  result.Value = std::max(result.Value, pMergeWith.Value);
  result.IncludeExpandedOnly = result.IncludeExpandedOnly && pMergeWith.IncludeExpandedOnly;
  result.IncludeInitializedOnly =
      result.IncludeInitializedOnly && pMergeWith.IncludeInitializedOnly;
  result.FlatListOnly = result.FlatListOnly && pMergeWith.FlatListOnly;
  result.MarkState = std::min(result.MarkState, pMergeWith.MarkState);
  result.HierarchicalObjectTypes = THierarchicalObjectTypes::FromBits(
      result.HierarchicalObjectTypes.Bits() | pMergeWith.HierarchicalObjectTypes.Bits());
  result.FilterSmallerThan = std::min(result.FilterSmallerThan, pMergeWith.FilterSmallerThan);
  return result;
}

// --- TPresenterIDHelper -------------------------------------------------------

std::string TPresenterIDHelper::ToKeyString(const TPresenterID& pID) {
  const TPresenterEntry* entry = FindPresenter(pID);
  if (entry && !entry->Key.empty())
    return std::string(entry->Key);
  return pID.ToString();
}

std::optional<TPresenterID> TPresenterIDHelper::TryFromKeyString(std::string_view pKey) {
  if (std::optional<TGuid> id = TGuid::TryParse(pKey))
    return id;
  for (const TPresenterEntry& entry : kPresenters)
    if (!entry.Key.empty() && SameText(entry.Key, pKey))
      return entry.Id;
  return std::nullopt;
}

TPresenterID TPresenterIDHelper::FromKeyString(std::string_view pKey) {
  if (std::optional<TPresenterID> id = TryFromKeyString(pKey))
    return *id;
  throw EConvertError("'" + std::string(pKey) + "' is no known presenter key");
}

std::string TPresenterIDHelper::ToCaption(const TPresenterID& pID) {
  const TPresenterEntry* entry = FindPresenter(pID);
  if (!entry || entry->Caption1.empty())
    throw ENotImplemented(pID.ToString() + " is no known TPresenterID");
  std::string caption = Translate(entry->Caption1);
  if (!entry->Caption2.empty())
    caption += " " + Translate(entry->Caption2);
  return caption;
}

// --- Settings form ------------------------------------------------------------

bool ReadShellColumnIdValue(IOptionsReaderWriter& pReader, std::string_view pName,
                            TShellColumnId& pValue) {
  TSectionScope scope(pReader);
  if (!scope.Enter(pName, TCreationOption::coNever))
    return false;
  // The property-key form ("Column" with "fmtid" and "pid"); also the flat
  // form of the column-id record ("FormatId", "PropertyId").
  const bool keyForm = scope.Enter("Column", TCreationOption::coNever);
  const std::string_view formatName = keyForm ? "fmtid" : "FormatId";
  const std::string_view propertyName = keyForm ? "pid" : "PropertyId";
  TGuid formatId;
  int64_t propertyId = 0;
  if (!ReadValueFromOptions(pReader, formatName, formatId) ||
      !pReader.ReadInt64(propertyName, propertyId))
    return false;
  if (propertyId < 0 || propertyId > std::numeric_limits<uint32_t>::max()) {
    ReportConvertError(pReader, propertyName,
                       "'" + std::to_string(propertyId) + "' is not a valid property id value");
    return false;
  }
  pValue = TShellColumnId{formatId, static_cast<uint32_t>(propertyId)};
  return true;
}

void WriteShellColumnIdValue(IOptionsReaderWriter& pWriter, std::string_view pName,
                             const TShellColumnId& pValue) {
  TSectionScope scope(pWriter);
  scope.Enter(pName, TCreationOption::coIfNotExists);
  scope.Enter("Column", TCreationOption::coIfNotExists);
  WriteValueToOptions(pWriter, "fmtid", pValue.FormatId);
  pWriter.WriteInt64("pid", pValue.PropertyId);
}

bool TOptionsValue<TItemCount>::Read(IOptionsReaderWriter& pReader, std::string_view pName,
                                     TItemCount& pValue) {
  TSectionScope scope(pReader);
  if (!scope.Enter(pName, TCreationOption::coNever))
    return false;
  TItemCount read = pValue;
  const bool files = pReader.ReadInt64("Files", read.Files);
  const bool folders = pReader.ReadInt64("Folders", read.Folders);
  if (!files && !folders)
    return false;
  if (!files)
    read.Files = pValue.Files;
  if (!folders)
    read.Folders = pValue.Folders;
  pValue = read;
  return true;
}

void TOptionsValue<TItemCount>::Write(IOptionsReaderWriter& pWriter, std::string_view pName,
                                      const TItemCount& pValue) {
  TSectionScope scope(pWriter);
  scope.Enter(pName, TCreationOption::coIfNotExists);
  pWriter.WriteInt64("Files", pValue.Files);
  pWriter.WriteInt64("Folders", pValue.Folders);
}

bool TOptionsValue<TSizeFormat>::Read(IOptionsReaderWriter& pReader, std::string_view pName,
                                      TSizeFormat& pValue) {
  TSectionScope scope(pReader);
  if (!scope.Enter(pName, TCreationOption::coNever))
    return false;
  TSizeFormat read = pValue;
  ReadOrdinalField(pReader, "SizeUnit", kSizeUnitNames, read.SizeUnit);
  int32_t decimals = 0;
  if (pReader.ReadInteger("Decimals", decimals))
    read.Decimals = decimals;
  ReadOrdinalField(pReader, "IncludeUnit", kIncludeUnitNames, read.IncludeUnit);
  pValue = read;
  return true;
}

void TOptionsValue<TSizeFormat>::Write(IOptionsReaderWriter& pWriter, std::string_view pName,
                                       const TSizeFormat& pValue) {
  TSectionScope scope(pWriter);
  scope.Enter(pName, TCreationOption::coIfNotExists);
  pWriter.WriteInteger("SizeUnit", static_cast<int32_t>(pValue.SizeUnit));
  pWriter.WriteInteger("Decimals", pValue.Decimals);
  pWriter.WriteInteger("IncludeUnit", static_cast<int32_t>(pValue.IncludeUnit));
}

bool TOptionsValue<TRecursionLevel>::Read(IOptionsReaderWriter& pReader, std::string_view pName,
                                          TRecursionLevel& pValue) {
  TSectionScope scope(pReader);
  if (!scope.Enter(pName, TCreationOption::coNever))
    return false;
  TRecursionLevel read = pValue;
  ReadShellColumnIdValue(pReader, "MetaData", read.MetaData);
  double value = 0;
  if (pReader.ReadFloat("Value", value))
    read.Value = value;
  bool flag = false;
  if (pReader.ReadBool("IncludeExpandedOnly", flag))
    read.IncludeExpandedOnly = flag;
  if (pReader.ReadBool("IncludeInitializedOnly", flag))
    read.IncludeInitializedOnly = flag;
  ReadOrdinalField(pReader, "MarkState", kMarkStateNames, read.MarkState);
  int32_t types = 0;
  if (pReader.ReadInteger("HierarchicalObjectTypes", types)) {
    if (types >= 0 && types <= 7)
      read.HierarchicalObjectTypes = THierarchicalObjectTypes::FromBits(uint64_t(types));
    else
      ReportConvertError(pReader, "HierarchicalObjectTypes",
                         "'" + std::to_string(types) +
                             "' is not a valid THierarchicalObjectTypes value");
  }
  int64_t smaller = 0;
  if (pReader.ReadInt64("FilterSmallerThan", smaller))
    read.FilterSmallerThan = smaller;
  ReadShellColumnIdValue(pReader, "FilterSmallerThanMetaData", read.FilterSmallerThanMetaData);
  if (pReader.ReadBool("FlatListOnly", flag))
    read.FlatListOnly = flag;
  pValue = read;
  return true;
}

void TOptionsValue<TRecursionLevel>::Write(IOptionsReaderWriter& pWriter, std::string_view pName,
                                           const TRecursionLevel& pValue) {
  TSectionScope scope(pWriter);
  scope.Enter(pName, TCreationOption::coIfNotExists);
  WriteShellColumnIdValue(pWriter, "MetaData", pValue.MetaData);
  pWriter.WriteFloat("Value", pValue.Value);
  pWriter.WriteBool("IncludeExpandedOnly", pValue.IncludeExpandedOnly);
  pWriter.WriteBool("IncludeInitializedOnly", pValue.IncludeInitializedOnly);
  pWriter.WriteInteger("MarkState", static_cast<int32_t>(pValue.MarkState));
  pWriter.WriteInteger("HierarchicalObjectTypes",
                       static_cast<int32_t>(pValue.HierarchicalObjectTypes.Bits()));
  pWriter.WriteInt64("FilterSmallerThan", pValue.FilterSmallerThan);
  WriteShellColumnIdValue(pWriter, "FilterSmallerThanMetaData", pValue.FilterSmallerThanMetaData);
  pWriter.WriteBool("FlatListOnly", pValue.FlatListOnly);
}

} // namespace norvane
