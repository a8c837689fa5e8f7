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

// The enum's ordinal is the index, so each name table must list its names in the enum's
// declaration order. A value beyond the table, or a negative one that turns into a huge size_t,
// gives an empty view rather than a read past the end.
template <typename E, size_t N>
std::string_view NameOf(const std::array<std::string_view, N>& pNames, E pValue) {
  auto index = static_cast<size_t>(pValue);
  return index < N ? pNames[index] : std::string_view{};
}

// These tables do double duty: they name the values, and their length is the upper bound
// ReadOrdinalField accepts. With 7 entries, stored size units 0 to 6 are valid.
constexpr std::array<std::string_view, 7> kSizeUnitNames = {
    "suByte", "suKilo", "suMega", "suGiga", "suTera", "suAuto", "suDefault"};
constexpr std::array<std::string_view, 3> kIncludeUnitNames = {"iuNoUnit", "iuSizeValues",
                                                               "iuAlways"};
constexpr std::array<std::string_view, 3> kObjectTypeNames = {"htFolder", "htFile",
                                                              "htFileCollection"};
constexpr std::array<std::string_view, 12> kEnumeratorFlagNames = {
    "heoFollowLinks",
    "heoTrackHardLinksAndADS",
    "heoNoCaching",
    "heoIgnoreItemAttributes",
    "heoUseBackupPrivilege",
    "heoLegacy",
    "heoNoRecursive",
    "heoIncludeADStructure",
    "heoForceUserImpersonation",
    "heoDebugLogging",
    "heoDefault",
    "heoTrackSharepointFileVersions"};
// The order matters beyond naming. TRecursionLevel::Maximize takes the smaller of two states,
// which lets ms_All (0) win over the rest and ms_UnSpecified (5) yield to the rest.
constexpr std::array<std::string_view, 6> kMarkStateNames = {
    "ms_All", "ms_Checked", "ms_Selected", "ms_UnChecked", "ms_UnSelected", "ms_UnSpecified"};

// The stated size does not protect against a forgotten name: with fewer than 66 initializers the
// array still compiles and fills the tail with empty views. A name left out in the middle also
// shifts all later ones by one.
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
  // pOffset must lie inside the text, as the lead byte is read without a check.
  const auto lead = static_cast<unsigned char>(pText[pOffset]);
  // Bytes below 0xC0 are ASCII or continuation bytes and count as one. Above that the lead byte
  // tells the length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4.
  size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text is shortened to what is left: 0xC3 as the last byte
  // gives 1, not 2. The result is at least 1, so a loop that advances by it comes to an end.
  return std::min(length, pText.size() - pOffset);
}

// Bit is a position, not a mask. The users shift 1 by it, so {'A', 5} stands for 0x20 and {'C',
// 11} for 0x800. The same table drives both parsing and writing, which keeps the two in step.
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

// One row serves both directions: from id to key or caption, and from key back to id. The captions
// are the untranslated texts; ToCaption translates them at each call, so the table itself can stay
// constexpr.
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
    {TKnownPresenters::ExtensionsBarChart, "ExtensionsBarChart", "Extensions", "Bar Chart"},
    {TKnownPresenters::ExtensionsMap, "ExtensionsMap", "Extensions", "Treemap Chart"},
    {TKnownPresenters::UsersBarChart, "UsersBarChart", "Users", "Bar Chart"},
    {TKnownPresenters::UsersMap, "UsersMap", "Users", "Treemap Chart"},
    {TKnownPresenters::AgeOfFilesChart, "AgeOfFilesChart", "Age of files", "Bar Chart"},
    {TKnownPresenters::HistoryChart, "HistoryChart", "History", "Chart"},
    {TKnownPresenters::ExtensionsPieChart, "ExtensionsPieChart", "Extensions", "Pie Chart"},
    {TKnownPresenters::UsersPieChart, "UsersPieChart", "Users", "Pie Chart"},
    {TKnownPresenters::SizeOfFilesChart, "SizeOfFilesChart", "Size of files", "Bar Chart"},
    {TKnownPresenters::TopFilesList, "TopFilesList", "Top files", ""},
    {TKnownPresenters::Scantree, "Scantree", "Directory tree", ""},
    {TKnownPresenters::DetailsList, "DetailsList", "Details", ""},
    {TKnownPresenters::ExtensionsList, "ExtensionsList", "Extensions", ""},
    {TKnownPresenters::UsersList, "UsersList", "Users", ""},
    {TKnownPresenters::ScansList, "ScansList", "Drive List", ""},
    {TKnownPresenters::OverviewPanel, "OverviewPanel", "Scan Overview", ""},
    {TKnownPresenters::DupfilesList, "DupfilesList", "Duplicate files", ""},
    {TKnownPresenters::SimilarFolders, "SimilarFolders", "Similar folders", ""},
    {TKnownPresenters::SimilarFoldersTreemap, "SimilarFoldersTreemap", "Similar folders",
     "Treemap Chart"},
    {TKnownPresenters::StatusBar, "StatusBar", "Status Bar", ""},
    {TKnownPresenters::ShellCombo, "ShellCombo", "Directory Dropdown", ""},
    {TKnownPresenters::BiggestSearch, "BiggestSearch", "Biggest Files", ""},
    {TKnownPresenters::OldestSearch, "OldestSearch", "Oldest Files", ""},
    {TKnownPresenters::TemporarySearch, "TemporarySearch", "Temporary Files", ""},
    {TKnownPresenters::InternetSearch, "InternetSearch", "Internet Files", ""},
    {TKnownPresenters::DuplicatesSearch, "DuplicatesSearch", "Duplicate Search", ""},
    {TKnownPresenters::UniqueSearch, "UniqueSearch", "Unique Files", ""},
    {TKnownPresenters::CustomSearch, "CustomSearch", "Advanced Search", ""},
    {TKnownPresenters::BasicSearch, "", "Basic Search", ""},
    {TKnownPresenters::JumpList, "JumpList", "Jump List", ""},
    {TKnownPresenters::PermissionChanges, "PermissionChanges", "Permission Changes", ""},
    {TKnownPresenters::ConfigureScans, "ConfigureScans", "", ""},
};

// A linear search in which the first row with the id wins. The pointer refers to the static table,
// so it stays valid and must not be freed; it is null for an id without a row.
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
  // A value that is not in the storage leaves pField as it was, so the caller's preset acts as the
  // default.
  int32_t ordinal = 0;
  if (!pReader.ReadInteger(pName, ordinal))
    return;
  // The sign is tested before the cast, because a negative ordinal would become a large unsigned
  // number. For the 6 mark states, 0 to 5 pass while -1 and 6 are reported.
  if (ordinal < 0 || static_cast<size_t>(ordinal) >= pNames.size()) {
    // E{} only selects the EnumTypeName overload; its value is not used. A bad ordinal does not
    // reach pField, which keeps its former value.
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

constexpr std::array<std::string_view, 6> kViewStateNames = {
    "vsSelected", "vsExpanded", "vsVisible", "vsExpandable", "vsChecked", "vsInitialized"};

std::string_view EnumTypeName(TViewState) {
  return "TViewState";
}
std::string_view EnumIdentifier(TViewState pValue) {
  return NameOf(kViewStateNames, pValue);
}

// --- TMarkStateHelper ---------------------------------------------------------

std::string TMarkStateHelper::ToString(TMarkState pValue) {
  // The texts are translated for display and so depend on the language; EnumIdentifier gives the
  // fixed name instead. Note that ms_All reads "None" and ms_UnSpecified gives an empty string.
  switch (pValue) {
  case TMarkState::ms_All:
    return Translate("None");
  case TMarkState::ms_Checked:
    return Translate("Checked");
  case TMarkState::ms_Selected:
    return Translate("Selected");
  case TMarkState::ms_UnChecked:
    return Translate("Unchecked");
  case TMarkState::ms_UnSelected:
    return Translate("Unselected");
  case TMarkState::ms_UnSpecified:
    return {};
  }
  // Reached only when an integer outside the enum's members was cast to TMarkState.
  return {};
}

// Three mark states have a matching view state. The others throw, so a caller must sort out
// ms_UnChecked, ms_UnSelected and ms_UnSpecified beforehand.
TViewState TMarkStateHelper::ToViewState(TMarkState pValue) {
  switch (pValue) {
  case TMarkState::ms_All:
    return TViewState::vsVisible;
  case TMarkState::ms_Checked:
    return TViewState::vsChecked;
  case TMarkState::ms_Selected:
    return TViewState::vsSelected;
  default:
    break;
  }
  // The message uses the translated display text, which is empty for ms_UnSpecified.
  throw EInvalidArgumentValue("Cannot determine TViewState for TMarkState: " + ToString(pValue));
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
  // A count of bytes has no fraction, so Create(suByte, 2, ...) yields 0 decimals. The other
  // units, suAuto and suDefault included, keep the number that was passed.
  result.Decimals = pSizeUnit == TSizeUnit::suByte ? 0 : pDecimals;
  result.IncludeUnit = pIncludeUnit;
  return result;
}

TSizeFormat TSizeFormat::Create(TSizeUnit pSizeUnit) {
  return Create(pSizeUnit, 0, TIncludeUnit::iuSizeValues);
}

// --- TAttributesHelper --------------------------------------------------------

TAttributes TAttributesHelper::FromFileAttributes(int32_t pValue) noexcept {
  // On Windows, a word with all bits set is the failure result of an attribute query
  // (INVALID_FILE_ATTRIBUTES), not a real combination, so it becomes the unknown marker.
  return pValue == -1 ? cUnknownAttributes : static_cast<TAttributes>(pValue);
}

// Turns a loosely typed value into attribute bits, by its kind. Text is parsed strictly and may
// throw, numbers that do not fit 32 bits give 0, and kinds that cannot hold attributes give the
// unknown marker.
TAttributes TAttributesHelper::FromVariant(const TVariant& pValue) {
  using K = TVariant::TKind;
  switch (pValue.Kind()) {
  case K::vkString:
    return FromString(pValue.AsString());
  case K::vkInteger: {
    // The word may come signed (-1, the unknown flag set) or unsigned.
    const int64_t value = pValue.AsInt();
    // The accepted range spans both readings of a 32-bit word, from -2147483648 to 4294967295.
    // Without this test a larger number would lose its upper bits in the casts and pass as some
    // other set of attributes.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<uint32_t>::max())
      return 0;
    // The step through uint32_t makes both spellings meet: 4294967295 and -1 both arrive as -1 and
    // so become cUnknownAttributes.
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

// Parses a string of attribute letters, in either case and any order: "RH" and "hr" both give bits
// 0 and 1, that is 3. An empty string gives 0. The star counts only when it stands alone; in "R*"
// it is an unknown letter and throws.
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

// Maps one character to its bit position, or to cNoAttributeBit if it has none. It does not throw;
// FromString turns the marker into an error that quotes the whole input.
uint8_t TAttributeHelper::FromLetter(std::string_view pCharacter) {
  // This rejects multi-byte characters, which FromString passes whole, and also an empty view, for
  // which the access to the first byte below would be invalid.
  if (pCharacter.size() != 1)
    return cNoAttributeBit;
  char letter = pCharacter[0];
  // Plain ASCII arithmetic keeps the result independent of the current locale.
  if (letter >= 'a' && letter <= 'z')
    letter = static_cast<char>(letter - 'a' + 'A');
  // N is accepted on input as a second letter for bit 13. ToString writes that bit as I, so text
  // read with an N comes back with an I.
  if (letter == 'N')
    letter = 'I';
  for (const TAttributeLetter& entry : kAttributeLetters)
    if (entry.Letter == letter)
      return static_cast<uint8_t>(entry.Bit);
  return cNoAttributeBit;
}

// Takes a bit position as FromLetter returns it, not a mask: 5 gives "Archive", whereas 32 gives
// nothing. Callers must be ready for an empty string, the answer for a bit that has no case here.
std::string TAttributeHelper::GetCaption(uint8_t pBit) {
  switch (pBit) {
  case 0:
    return Translate("Readonly");
  case 1:
    return Translate("Hidden");
  case 2:
    return Translate("System");
  case 4:
    return Translate("Directory");
  case 5:
    return Translate("Archive");
  case 8:
    return Translate("Temporary");
  case 9:
    return Translate("Sparse File");
  case 10:
    return Translate("Mount Point / Symbolic Link");
  case 11:
    return Translate("Compressed");
  case 12:
    return Translate("Offline");
  case 13:
    return Translate("Content not Indexed");
  case 14:
    return Translate("Encrypted");
  case 15:
    return Translate("Alternate Data Streams");
  case 19:
    return Translate("Pinned");
  case 20:
    return Translate("Unpinned");
  default:
    return {};
  }
}

// The letters come out in table order, not in bit order: bits 8 and 9 together give "QT". Bits
// without a letter are dropped silently, so the text may say less than the value. Each letter
// appears at most once, which is what FromString demands.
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
  // The settings that have no parameter start at the end that restricts nothing: every mark state,
  // no minimum size, not only initialized items. Minimal sets these same fields to the opposite
  // end.
  result.IncludeInitializedOnly = false;
  result.MarkState = TMarkState::ms_All;
  result.FilterSmallerThan = 0;
  result.FilterSmallerThanMetaData = MetaDataColumn(cAllocatedColumnNumber);
  result.FlatListOnly = false;
  return result;
}

// Takes in all three object types. Full leaves out htFile and AllFiles takes nothing else, while
// the depth is unlimited in each of them.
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

// The starting point for Maximize: each field holds the value that loses against its partner. The
// flags are true because they are merged with "and", Value is 0 because the larger wins, the mark
// state and size filter are at their top because the smaller wins, and the type set is empty
// because sets are united. A new field needs such a neutral value here as well as a merge rule
// there.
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

// Compares the column, value, expanded flag and object types only. Two levels that differ just in
// mark state, size filter, FlatListOnly or presenter count as equal, so this must not be used to
// detect changes in those fields. Value is compared exactly, without a tolerance.
bool TRecursionLevel::Equals(const TRecursionLevel& pCompareTo) const {
  return MetaData == pCompareTo.MetaData && Value == pCompareTo.Value &&
         IncludeExpandedOnly == pCompareTo.IncludeExpandedOnly &&
         HierarchicalObjectTypes == pCompareTo.HierarchicalObjectTypes;
}

// A directory-level limit above 100 already counts as no limit; 100 itself does not. htFile is not
// asked for, so a level with all three types can be full too, whereas AllFiles is not, as it lacks
// folders.
bool TRecursionLevel::IsFull() const {
  return MetaData == MetaDataColumn(cDirLevelColumnNumber) && Value > 100 &&
         HierarchicalObjectTypes.Contains(THierarchicalObjectType::htFolder) &&
         HierarchicalObjectTypes.Contains(THierarchicalObjectType::htFileCollection) &&
         !IncludeExpandedOnly;
}

// Merges two levels into one that is as wide as the wider of the two in each setting. A level with
// value 2 and folders, merged with value 5 and files, gives value 5 with both types. Neither input
// is changed.
TRecursionLevel TRecursionLevel::Maximize(const TRecursionLevel& pMergeWith) const {
  // A level without a valid column contributes nothing but its merge partner.
  TRecursionLevel result = MetaData.IsValid() ? *this : Minimal();
  // The test looks at this object's own column, since result was replaced by Minimal in that case.
  // If the partner has no valid column either, the result stays without one.
  if (!MetaData.IsValid())
    result.MetaData = pMergeWith.MetaData;
  // The presenter cannot be combined, so this level's own one wins and the partner's only fills a
  // gap. The filter column below follows the same rule.
  if (!result.QueryablePresenter)
    result.QueryablePresenter = pMergeWith.QueryablePresenter;
  if (!result.FilterSmallerThanMetaData.IsValid())
    result.FilterSmallerThanMetaData = pMergeWith.FilterSmallerThanMetaData;
  // The numbers are compared as they stand, even if the two levels refer to different columns; the
  // result keeps the column chosen above.
  result.Value = std::max(result.Value, pMergeWith.Value);
  // A restriction survives only if both sides ask for it. If one side also wants collapsed items,
  // the merged level has to include them.
  result.IncludeExpandedOnly = result.IncludeExpandedOnly && pMergeWith.IncludeExpandedOnly;
  result.IncludeInitializedOnly =
      result.IncludeInitializedOnly && pMergeWith.IncludeInitializedOnly;
  result.FlatListOnly = result.FlatListOnly && pMergeWith.FlatListOnly;
  // Relies on the declaration order of TMarkState: ms_UnSpecified merged with ms_Checked gives
  // ms_Checked, and ms_All beats both. Reordering the enum would change the outcome.
  result.MarkState = std::min(result.MarkState, pMergeWith.MarkState);
  result.HierarchicalObjectTypes = THierarchicalObjectTypes::FromBits(
      result.HierarchicalObjectTypes.Bits() | pMergeWith.HierarchicalObjectTypes.Bits());
  // The lower threshold lets more items through: merging 1000 with 0 gives 0.
  result.FilterSmallerThan = std::min(result.FilterSmallerThan, pMergeWith.FilterSmallerThan);
  return result;
}

// --- TPresenterIDHelper -------------------------------------------------------

std::string TPresenterIDHelper::ToKeyString(const TPresenterID& pID) {
  // An unknown id and a row without a key are treated alike: both yield the GUID text.
  // TryFromKeyString tries that form first, so such ids can be read back as well.
  const TPresenterEntry* entry = FindPresenter(pID);
  if (entry && !entry->Key.empty())
    return std::string(entry->Key);
  return pID.ToString();
}

std::optional<TPresenterID> TPresenterIDHelper::TryFromKeyString(std::string_view pKey) {
  // Any well-formed GUID is accepted without a look at the table, so a result does not prove that
  // the presenter is a known one. ToCaption may still throw for it.
  if (std::optional<TGuid> id = TGuid::TryParse(pKey))
    return id;
  // Rows without a key are skipped, as otherwise an empty pKey would match the first of them.
  for (const TPresenterEntry& entry : kPresenters)
    if (!entry.Key.empty() && SameText(entry.Key, pKey))
      return entry.Id;
  return std::nullopt;
}

// The variant for callers that cannot go on without an id; TryFromKeyString reports the same case
// as nullopt.
TPresenterID TPresenterIDHelper::FromKeyString(std::string_view pKey) {
  if (std::optional<TPresenterID> id = TryFromKeyString(pKey))
    return *id;
  throw EConvertError("'" + std::string(pKey) + "' is no known presenter key");
}

std::string TPresenterIDHelper::ToCaption(const TPresenterID& pID) {
  const TPresenterEntry* entry = FindPresenter(pID);
  // Unlike ToKeyString there is no fallback to the GUID text: both an unknown id and a row without
  // a caption throw.
  if (!entry || entry->Caption1.empty())
    throw ENotImplemented(pID.ToString() + " is no known TPresenterID");
  std::string caption = Translate(entry->Caption1);
  // The two parts are translated separately, so a text such as "Bar Chart" needs one translation
  // for all its rows. "Users" and "Bar Chart" give "Users Bar Chart" when left untranslated.
  if (!entry->Caption2.empty())
    caption += " " + Translate(entry->Caption2);
  return caption;
}

// --- Settings form ------------------------------------------------------------

bool ReadShellColumnIdValue(IOptionsReaderWriter& pReader, std::string_view pName,
                            TShellColumnId& pValue) {
  // One scope covers both nested sections. The TRecursionLevel reader goes on with sibling values
  // after this call, so it depends on the reader being back in the outer section by then.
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
  // Both halves are required, as neither identifies a column alone. They go into locals first, so
  // pValue stays untouched on every path that returns false.
  if (!ReadValueFromOptions(pReader, formatName, formatId) ||
      !pReader.ReadInt64(propertyName, propertyId))
    return false;
  // The id is read with 64 bits so that an oversized number can be noticed. Cast straight to 32
  // bits, 4294967296 would turn into 0 and name another property.
  if (propertyId < 0 || propertyId > std::numeric_limits<uint32_t>::max()) {
    ReportConvertError(pReader, propertyName,
                       "'" + std::to_string(propertyId) + "' is not a valid property id value");
    return false;
  }
  pValue = TShellColumnId{formatId, static_cast<uint32_t>(propertyId)};
  return true;
}

// Writes the property-key form only; the flat form is accepted on reading but not produced. The
// names must match those in ReadShellColumnIdValue.
void WriteShellColumnIdValue(IOptionsReaderWriter& pWriter, std::string_view pName,
                             const TShellColumnId& pValue) {
  TSectionScope scope(pWriter);
  scope.Enter(pName, TCreationOption::coIfNotExists);
  scope.Enter("Column", TCreationOption::coIfNotExists);
  WriteValueToOptions(pWriter, "fmtid", pValue.FormatId);
  // The id is unsigned 32-bit, so its upper half would not fit a signed 32-bit integer; hence the
  // 64-bit write.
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
  // One of the two counts is enough for success. A section with neither is treated as if the value
  // were absent.
  if (!files && !folders)
    return false;
  // Puts the former count back in case the failed read changed its output argument. With {10, 3}
  // as the preset and only Files = 7 stored, the result is {7, 3}.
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
  // The work is done on a copy, so pValue changes in one step at the end and is not left half
  // filled if a read throws.
  TSizeFormat read = pValue;
  ReadOrdinalField(pReader, "SizeUnit", kSizeUnitNames, read.SizeUnit);
  int32_t decimals = 0;
  if (pReader.ReadInteger("Decimals", decimals))
    read.Decimals = decimals;
  ReadOrdinalField(pReader, "IncludeUnit", kIncludeUnitNames, read.IncludeUnit);
  pValue = read;
  // An existing section is enough for true, even if none of the fields was found or valid; those
  // keep the values pValue came with. TItemCount is stricter here.
  return true;
}

void TOptionsValue<TSizeFormat>::Write(IOptionsReaderWriter& pWriter, std::string_view pName,
                                       const TSizeFormat& pValue) {
  TSectionScope scope(pWriter);
  scope.Enter(pName, TCreationOption::coIfNotExists);
  // The enums are stored as ordinals and not as names, so inserting or reordering members would
  // change the meaning of settings already saved.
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
  // The result is ignored on purpose of the defaults: a missing or invalid column leaves the one
  // already in the copy.
  ReadShellColumnIdValue(pReader, "MetaData", read.MetaData);
  double value = 0;
  if (pReader.ReadFloat("Value", value))
    read.Value = value;
  // This variable is shared by the three boolean fields. Its content counts only after a
  // successful read, so a missing entry cannot pick up the flag of the one before.
  bool flag = false;
  if (pReader.ReadBool("IncludeExpandedOnly", flag))
    read.IncludeExpandedOnly = flag;
  if (pReader.ReadBool("IncludeInitializedOnly", flag))
    read.IncludeInitializedOnly = flag;
  ReadOrdinalField(pReader, "MarkState", kMarkStateNames, read.MarkState);
  int32_t types = 0;
  if (pReader.ReadInteger("HierarchicalObjectTypes", types)) {
    // Three object types make three bits, so valid sets run from 0 (none) to 7 (all); 5 stands for
    // htFolder with htFileCollection. A further type would need a higher limit here, or its sets
    // would be reported as invalid.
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
  // QueryablePresenter is a live object and has no stored form. The copy carries over the one
  // pValue already had, so reading settings does not detach it.
  pValue = read;
  return true;
}

// Stores each field that Read looks for, under the same names; a name changed on one side only
// would silently fall back to the preset. The presenter is left out.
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
