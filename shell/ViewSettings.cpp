/*
 * Stores how a folder is displayed (view mode, sorting, grouping, icon size, columns) as registry
 * values under HKEY_CURRENT_USER. The free functions translate between the program's view modes,
 * templates and column lists and the numbers, GUIDs and little-endian byte streams that are
 * stored. TVellViewSettingsPropertyBag::Open has to succeed first: it settles fBagKey from the
 * folder, the bag name and the template, and later reads and writes go through that one key. A
 * getter falls back to a default when its value is missing or has another type, while a setter
 * throws when the registry refuses the write.
 */
#include "shell/ViewSettings.h"

#include "platform/Exceptions.h"
#include "shell/ColumnCatalogue.h"
#include "shell/ShellWin32.h"
#include "shell/Vistrel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>

namespace norvane {
namespace {

struct TTemplate {
  std::string_view Name;
  TGuid FolderType;
};
// The row number is the enum's numeric value: ViewTemplateName indexes with it and
// ViewTemplateFromName casts it back, so rows and enum values must keep the same order.
constexpr std::array<TTemplate, 5> cTemplates{{
    {"Generic", TGuid{"{5C4F28B5-F869-4E84-8E60-F11DB97C5CC7}"}},
    {"Documents", TGuid{"{7D49D726-3C21-4F05-99AA-FDC2C9474656}"}},
    {"Pictures", TGuid{"{B3690E58-E961-423B-B687-386EBFD83239}"}},
    {"Music", TGuid{"{94D6DDCC-4A68-4175-A374-BD584A510B78}"}},
    {"Videos", TGuid{"{5FA96407-7E77-483C-AC93-691D05850DE8}"}},
}};

// Indexed by view mode 0 to 7; each row holds the Mode, Vid and LogicalViewMode to store. A change
// to the first number of a row needs the matching case in ViewModeFromStoredMode, or a saved mode
// reads back as another one. The last row has no stored mode of its own: its -1 reads back as the
// default view mode 3.
constexpr std::array<TViewModeValues, 8> cViewModes{{
    {1, TGuid{"{0057D0E0-3573-11CF-AE69-08002B2E1262}"}, 3},
    {2, TGuid{"{089000C0-3573-11CF-AE69-08002B2E1262}"}, 3},
    {3, TGuid{"{0E1FA5E0-3573-11CF-AE69-08002B2E1262}"}, 4},
    {4, TGuid{"{137E7700-3573-11CF-AE69-08002B2E1262}"}, 1},
    {5, TGuid{"{8BEBB290-52D0-11D0-B7F4-00C04FD706EC}"}, -1},
    {6, TGuid{"{65F125E5-7BE1-4810-BA9D-D271C8432CE3}"}, 2},
    {8, TGuid{"{30C2C434-0889-4C8D-985D-A9F71830B0A9}"}, 5},
    {-1, TGuid{}, -1},
}};

constexpr uint32_t cColInfoMagic = 0xFDDFDFFDu;

// Appends the lowest byte first whatever the machine's byte order, so 0x00000018 becomes 18 00 00
// 00.
void Put32(std::string& pOut, uint32_t pValue) {
  for (int i = 0; i < 4; ++i)
    pOut.push_back(static_cast<char>(pValue >> (8 * i)));
}
void Put16(std::string& pOut, uint16_t pValue) {
  pOut.push_back(static_cast<char>(pValue));
  pOut.push_back(static_cast<char>(pValue >> 8));
}
// The inverse of Put32: starts at the highest byte and shifts it up. It does not check the length,
// so callers must make sure that pPos + 4 bytes exist.
uint32_t Get32(std::string_view pData, size_t pPos) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<uint8_t>(pData[pPos + static_cast<size_t>(i)]);
  return value;
}
/// A column id: the GUID in its memory layout (little-endian fields) and
/// the property id.
void PutKey(std::string& pOut, const TShellColumnId& pKey) {
  Put32(pOut, pKey.FormatId.Data1);
  Put16(pOut, pKey.FormatId.Data2);
  Put16(pOut, pKey.FormatId.Data3);
  // Data4 is a plain byte array, so it has no byte order to convert. With it the key takes 4 + 2 +
  // 2 + 8 + 4 = 20 bytes, the size on which the decoders' offsets rest.
  pOut.append(reinterpret_cast<const char*>(pKey.FormatId.Data4.data()), 8);
  Put32(pOut, pKey.PropertyId);
}
// Reads the 20 bytes that PutKey wrote; the caller has checked that they are there.
TShellColumnId GetKey(std::string_view pData, size_t pPos) {
  TShellColumnId key;
  key.FormatId.Data1 = Get32(pData, pPos);
  // Data2 and Data3 are fetched as one 32-bit number. Data2 was written first, so it is the low
  // half and Data3 the high half.
  key.FormatId.Data2 = static_cast<uint16_t>(Get32(pData, pPos + 4) & 0xFFFF);
  key.FormatId.Data3 = static_cast<uint16_t>(Get32(pData, pPos + 4) >> 16);
  std::memcpy(key.FormatId.Data4.data(), pData.data() + pPos + 8, 8);
  key.PropertyId = Get32(pData, pPos + 16);
  return key;
}

/// A folder path as one key name: "\" and "%" escaped.
std::string KeyNameOfPath(std::string_view pPath) {
  std::string name;
  for (const char c : pPath) {
    if (c == '\\')
      name += "%5C";
    else if (c == '%')
      name += "%25";
    else
      name.push_back(c);
  }
  // An empty path still needs a key name. A lone "%" cannot clash with a real path, because a "%"
  // in a path becomes "%25".
  return name.empty() ? std::string("%") : name;
}

// Judges by the name alone and ignores case: "a.ZIP" counts. The lambda takes unsigned char
// because tolower is undefined for negative char values.
bool HasZipExtension(std::string_view pPath) {
  if (pPath.size() < 4)
    return false;
  std::string tail(pPath.substr(pPath.size() - 4));
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".zip";
}

TSortColumn NameAscending() {
  return {TShellColumns::Name(), 1};
}

} // namespace

std::string_view EnumTypeName(TVellPropertyBagViewTemplate) {
  return "TVellPropertyBagViewTemplate";
}
std::string_view EnumIdentifier(TVellPropertyBagViewTemplate pValue) {
  return ViewTemplateName(pValue);
}

std::string_view ViewTemplateName(TVellPropertyBagViewTemplate pTemplate) {
  // A negative value turns into a huge index here, so the single comparison below rejects values
  // on both sides of the range.
  const auto index = static_cast<size_t>(pTemplate);
  if (index >= cTemplates.size())
    throw EUnknownEnumException(
        fmt::format("Unknown TVellPropertyBagViewTemplate value {}", index));
  return cTemplates[index].Name;
}

TGuid ViewTemplateFolderType(TVellPropertyBagViewTemplate pTemplate) {
  // Called only for its range check, which throws before the table is indexed below.
  ViewTemplateName(pTemplate);
  return cTemplates[static_cast<size_t>(pTemplate)].FolderType;
}

// The comparison is exact, including case; an empty or unknown name gives Generic instead of an
// error.
TVellPropertyBagViewTemplate ViewTemplateFromName(std::string_view pName) {
  for (size_t i = 0; i < cTemplates.size(); ++i)
    if (cTemplates[i].Name == pName)
      return static_cast<TVellPropertyBagViewTemplate>(i);
  return TVellPropertyBagViewTemplate::Generic;
}

TViewModeValues ViewModeValues(int pViewMode) {
  if (pViewMode < 0 || pViewMode > 7)
    throw EArgumentOutOfRangeException(fmt::format("View mode {} does not exist.", pViewMode));
  return cViewModes[static_cast<size_t>(pViewMode)];
}

// Maps the stored Mode back to the row of cViewModes: 8 gives 6, for example. Stored 7 has no row
// and is shown as view mode 0; other unknown numbers give 3, so a damaged value never raises an
// error.
int ViewModeFromStoredMode(int64_t pMode) {
  switch (pMode) {
  case 1:
    return 0;
  case 2:
    return 1;
  case 3:
    return 2;
  case 4:
    return 3;
  case 5:
    return 4;
  case 6:
    return 5;
  case 7:
    return 0;
  case 8:
    return 6;
  default:
    return 3;
  }
}

// Writes a count of 1, the 20-byte key and the direction, 28 bytes in all.
std::string EncodeSortStream(const TSortColumn& pSortColumn) {
  std::string stream;
  Put32(stream, 1);
  PutKey(stream, pSortColumn.Key);
  Put32(stream, static_cast<uint32_t>(pSortColumn.Direction));
  return stream;
}

std::optional<TSortColumn> DecodeSortStream(std::string_view pStream) {
  if (pStream.size() < 4)
    return std::nullopt;
  const uint32_t count = Get32(pStream, 0);
  // Dividing the space left, rather than multiplying the count, keeps a huge stored count from
  // overflowing. 28 bytes give (28 - 4) / 24 = 1, enough for one entry.
  if (count == 0 || (pStream.size() - 4) / 24 < count)
    return std::nullopt;
  // Only the first entry is used even when more are stored. Its key fills bytes 4 to 23, so the
  // direction starts at 24.
  return TSortColumn{GetKey(pStream, 4), static_cast<int32_t>(Get32(pStream, 24))};
}

// The layout is a 24-byte header followed by 24 bytes for each column, the key and then the width:
// two columns take 24 + 2 * 24 = 72 bytes.
std::string EncodeColInfoStream(const std::vector<TColumnInfo>& pColumns) {
  std::string stream;
  Put32(stream, cColInfoMagic);
  Put32(stream, 16);
  // These eight zero bytes put the column count at offset 16, where DecodeColInfoStream reads it.
  stream.append(8, '\0');
  Put32(stream, static_cast<uint32_t>(pColumns.size()));
  Put32(stream, 24);
  for (const TColumnInfo& column : pColumns) {
    PutKey(stream, column.fShellColumn);
    Put32(stream, static_cast<uint32_t>(column.fWidth));
  }
  return stream;
}

// Unlike DecodeSortStream, which returns nullopt, this throws EStreamError on a short stream, and
// ReadColumnInfo lets that through to its caller. Bytes beyond the announced columns are ignored.
std::vector<std::pair<TShellColumnId, uint32_t>> DecodeColInfoStream(std::string_view pStream) {
  if (pStream.size() < 24)
    throw EStreamError("Stream read error: the column header is incomplete.");
  const uint32_t count = Get32(pStream, 16);
  // The count comes from a stored file: checked against what is there
  // before anything is read or reserved.
  if ((pStream.size() - 24) / 24 < count)
    throw EStreamError(fmt::format("Stream read error: {} columns announced, {} bytes stored.",
                                   count, pStream.size() - 24));
  std::vector<std::pair<TShellColumnId, uint32_t>> columns;
  columns.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t pos = 24 + 24 * static_cast<size_t>(i);
    columns.emplace_back(GetKey(pStream, pos), Get32(pStream, pos + 20));
  }
  return columns;
}

// The name column is the one with fShellIndex 0. The others keep their relative order: indexes 2,
// 1, 0, 3 become 0, 2, 1, 3. A list without a name column stays as it is.
void MoveNameColumnFirst(std::vector<TColumnInfo>& pColumns) {
  if (pColumns.empty() || pColumns.front().fShellIndex == 0)
    return;
  const auto name =
      std::find_if(pColumns.begin() + 1, pColumns.end(),
                   [](const TColumnInfo& pColumn) { return pColumn.fShellIndex == 0; });
  if (name != pColumns.end())
    std::rotate(pColumns.begin(), name, name + 1);
}

// Replaces only the key; the direction is read first and written back, so it survives.
void IVellViewSettings::SetSortColumnId(const TShellColumnId& pColumn) {
  TSortColumn sort = GetSortColumn();
  sort.Key = pColumn;
  SetSortColumn(sort);
}

void IVellViewSettings::SetSortOrder(int8_t pOrder) {
  // Checked before anything is read or written, so a rejected order leaves the stored sorting
  // untouched.
  if (pOrder != 1 && pOrder != -1)
    throw EArgumentException("Unsupported sort order");
  TSortColumn sort = GetSortColumn();
  sort.Direction = pOrder;
  SetSortColumn(sort);
}

bool TVellBaseViewSettings::Open(std::string_view pFolder, std::string_view) {
  fFolder = pFolder;
  return !fFolder.empty();
}

std::vector<TColumnInfo> TVellBaseViewSettings::ReadColumnInfo() {
  // The columns a folder of the file system shows at first, numbered and
  // described by the folder engine itself, so that a stored column names
  // the same column the engine lists ("Type" is the type text, not the
  // item type).
  TVistrel engine;
  engine.SetFolder("/");
  std::vector<TColumnInfo> columns;
  for (int number = 0, count = engine.ColumnCount(); number < count; ++number) {
    const uint32_t state = engine.GetDefaultColumnState(number);
    // A column must be on by default and not hidden; the engine's number is passed on unchanged,
    // so skipped columns leave gaps in the numbering.
    if (!(state & SHCOLSTATE_ONBYDEFAULT) || (state & SHCOLSTATE_HIDDEN))
      continue;
    TColumnInfo info;
    engine.GetColumnInfo(number, info);
    columns.push_back(std::move(info));
  }
  return columns;
}

bool TNoPersistViewSettings::Open(std::string_view pFolder, std::string_view pName) {
  const bool opened = TVellBaseViewSettings::Open(pFolder, pName);
  // Name ascending is set only while there is no valid sort column, so a sorting chosen earlier
  // survives another Open.
  if (!fSortColumn.Key.IsValid())
    fSortColumn = NameAscending();
  return opened;
}

// ---------------------------------------------------------------------------
// TVellViewSettingsPropertyBag

TVellViewSettingsPropertyBag::TVellViewSettingsPropertyBag(bool pPerSpecialFolder,
                                                           std::vector<std::string> pSpecialFolders)
    : fPerSpecialFolder(pPerSpecialFolder), fSpecialFolders(std::move(pSpecialFolders)) {}

// Both parts are escaped, so each stays a single key level even when it contains a backslash.
std::string TVellViewSettingsPropertyBag::BagKeyOf(const std::string& pFolder,
                                                   const std::string& pBag) const {
  return fmt::format("{}\\{}\\{}", cBagsKey, KeyNameOfPath(pFolder), KeyNameOfPath(pBag));
}

// Opens the key anew on each call and reports every failure, including a bag that is not open, as
// nullopt. Callers still have to check the type of the value.
std::optional<TRegistryValue> TVellViewSettingsPropertyBag::Read(std::string_view pName) const {
  if (fBagKey.empty())
    return std::nullopt;
  TRegKey key;
  TRegistryValue value;
  if (TRegistry::OpenKey(HKEY_CURRENT_USER, fBagKey, KEY_READ, key) != ERROR_SUCCESS ||
      TRegistry::QueryValue(key, pName, value) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

// Creates the key when needed. Without an open bag it throws EInvalidOperation; a registry failure
// becomes ERegistryException with the full value path and the code.
void TVellViewSettingsPropertyBag::Write(std::string_view pName, const TRegistryValue& pValue) {
  if (fBagKey.empty())
    throw EInvalidOperation("Cannot write settings: No property bag was opened yet");
  TRegKey key;
  uint32_t code = TRegistry::CreateKey(HKEY_CURRENT_USER, fBagKey, KEY_WRITE, key);
  if (code == ERROR_SUCCESS)
    code = TRegistry::SetValue(key, pName, pValue);
  if (code != ERROR_SUCCESS)
    throw ERegistryException(fmt::format("{}\\{}", fBagKey, pName), code);
}

// Returns false when the folder is empty or the registry refuses the bag. The folder given may be
// replaced by a shared one, so fFolder need not equal pFolder afterwards.
bool TVellViewSettingsPropertyBag::Open(std::string_view pFolder, std::string_view pName) {
  if (pFolder.empty())
    return false;
  std::string folder(pFolder);
  if (fPerSpecialFolder && !HasZipExtension(folder) &&
      std::find(fSpecialFolders.begin(), fSpecialFolders.end(), folder) == fSpecialFolders.end()) {
    // Ordinary folders share one bag; special and ZIP folders keep theirs.
    folder = GetTempDir();
    // Drops the trailing slash so that "/tmp/" and "/tmp" name the same bag; the size check keeps
    // a bare "/" from becoming empty.
    if (folder.size() > 1 && folder.back() == '/')
      folder.pop_back();
  }
  TVellBaseViewSettings::Open(folder, pName);
  fName = pName.empty() ? std::string("Shell") : std::string(pName);

  std::string folderType;
  for (const char* value : {"FolderType", "SniffedFolderType"})
    if (const std::optional<TRegistryValue> stored = Read(value);
        stored && stored->Type == TRegDataType::rdString && !stored->Text.empty()) {
      folderType = stored->Text.substr(0, stored->Text.find('\0'));
      break;
    }
  fViewTemplate = ViewTemplateFromName(folderType);
  try {
    // The template's name is written to the bag of the plain name first; the settings themselves
    // go to the second key set below.
    fBagKey = BagKeyOf(folder, fName);
    Write("SniffedFolderType", TRegistryValue::FromString(ViewTemplateName(fViewTemplate)));
    // BagKeyOf escapes the backslash in this name, so the result is "Shell%5C" and the folder
    // type's GUID, a key beside "Shell" and not below it. Each template thus has its own settings
    // for the same folder.
    fBagKey = BagKeyOf(
        folder, fmt::format("{}\\{}", fName, ViewTemplateFolderType(fViewTemplate).ToString()));
    TRegKey key;
    if (TRegistry::CreateKey(HKEY_CURRENT_USER, fBagKey, KEY_WRITE, key) != ERROR_SUCCESS) {
      // Clearing the key marks the bag as closed: later getters give defaults and setters throw,
      // instead of using a key that could not be created.
      fBagKey.clear();
      return false;
    }
  } catch (const ERegistryException&) {
    fBagKey.clear();
    return false;
  }
  // Runs after the bag key is final, since both calls use it, and outside the try block: a
  // registry failure here reaches the caller as an exception, not as false.
  if (!GetSortColumn().Key.IsValid())
    SetSortColumn(NameAscending());
  return true;
}

int32_t TVellViewSettingsPropertyBag::GetFolderFlags() {
  const auto value = Read("FFlags");
  return value && value->Type == TRegDataType::rdInteger ? static_cast<int32_t>(value->Number)
                                                         : TVellBaseViewSettings::GetFolderFlags();
}

// The two halves are read independently: if only one is stored and usable, the other comes from
// the base class's default. A GUID text that does not parse counts as missing.
TShellColumnId TVellViewSettingsPropertyBag::GetGroupByColumn() {
  const auto formatId = Read("GroupByKey:FMTID");
  const auto propertyId = Read("GroupByKey:PID");
  TShellColumnId column = TVellBaseViewSettings::GetGroupByColumn();
  if (formatId && formatId->Type == TRegDataType::rdString)
    if (const std::optional<TGuid> guid = TGuid::TryParse(formatId->Text))
      column.FormatId = *guid;
  if (propertyId && propertyId->Type == TRegDataType::rdInteger)
    column.PropertyId = static_cast<uint32_t>(propertyId->Number);
  return column;
}

bool TVellViewSettingsPropertyBag::GetGroupByDirection() {
  const auto value = Read("GroupByDirection");
  return value && value->Type == TRegDataType::rdInteger
             ? value->Number != 0
             : TVellBaseViewSettings::GetGroupByDirection();
}

bool TVellViewSettingsPropertyBag::GetGroupView() {
  const auto value = Read("GroupView");
  return value && value->Type == TRegDataType::rdInteger ? value->Number != 0
                                                         : TVellBaseViewSettings::GetGroupView();
}

int32_t TVellViewSettingsPropertyBag::GetIconSize() {
  const auto value = Read("IconSize");
  return value && value->Type == TRegDataType::rdInteger ? static_cast<int32_t>(value->Number)
                                                         : TVellBaseViewSettings::GetIconSize();
}

// A missing value, one that is not binary and a stream that DecodeSortStream rejects all end at
// the base class's sorting, so damaged data raises no error here.
TSortColumn TVellViewSettingsPropertyBag::GetSortColumn() {
  const auto value = Read("Sort");
  if (value && value->Type == TRegDataType::rdBinary)
    if (const auto sort = DecodeSortStream(std::string_view(
            reinterpret_cast<const char*>(value->Data.data()), value->Data.size())))
      return *sort;
  return TVellBaseViewSettings::GetSortColumn();
}

int TVellViewSettingsPropertyBag::GetViewMode() {
  const auto value = Read("Mode");
  // The 4 stands in for a missing value and maps to view mode 3, the same result as for an unknown
  // stored number.
  return ViewModeFromStoredMode(
      value && value->Type == TRegDataType::rdInteger ? static_cast<int32_t>(value->Number) : 4);
}

void TVellViewSettingsPropertyBag::SetFolderFlags(int32_t pValue) {
  // Stored as an unsigned 32-bit number; GetFolderFlags casts it back, so flags with the top bit
  // set keep their bits.
  Write("FFlags", TRegistryValue::FromDWord(static_cast<uint32_t>(pValue)));
}

// Two separate writes: if the second throws, the new GUID is already stored beside the old
// property id.
void TVellViewSettingsPropertyBag::SetGroupByColumn(const TShellColumnId& pValue) {
  Write("GroupByKey:FMTID", TRegistryValue::FromString(pValue.FormatId.ToString()));
  Write("GroupByKey:PID", TRegistryValue::FromDWord(pValue.PropertyId));
}

void TVellViewSettingsPropertyBag::SetGroupByDirection(bool pValue) {
  Write("GroupByDirection", TRegistryValue::FromDWord(pValue ? 1 : 0));
}

void TVellViewSettingsPropertyBag::SetGroupView(bool pValue) {
  Write("GroupView", TRegistryValue::FromDWord(pValue ? 1 : 0));
}

void TVellViewSettingsPropertyBag::SetIconSize(int32_t pValue) {
  Write("IconSize", TRegistryValue::FromDWord(static_cast<uint32_t>(pValue)));
}

void TVellViewSettingsPropertyBag::SetSortColumn(const TSortColumn& pValue) {
  const std::string stream = EncodeSortStream(pValue);
  Write("Sort", TRegistryValue::FromBinary(std::vector<uint8_t>(stream.begin(), stream.end())));
}

void TVellViewSettingsPropertyBag::SetViewMode(int pViewMode) {
  // Throws for a mode outside 0 to 7 before the first write, so a bad mode changes nothing. View
  // mode 6, for example, stores Mode 8 and LogicalViewMode 5; GetViewMode needs only Mode.
  const TViewModeValues values = ViewModeValues(pViewMode);
  Write("Mode", TRegistryValue::FromDWord(static_cast<uint32_t>(values.Mode)));
  Write("Vid", TRegistryValue::FromString(values.Vid.ToString()));
  Write("LogicalViewMode",
        TRegistryValue::FromDWord(static_cast<uint32_t>(values.LogicalViewMode)));
}

// The stream holds only keys and widths, so the rest of each column's description is looked up
// again. Stored order is kept, except that the name column moves to the front.
std::vector<TColumnInfo> TVellViewSettingsPropertyBag::ReadColumnInfo() {
  const auto value = Read("ColInfo");
  if (!value || value->Type != TRegDataType::rdBinary) {
    std::vector<TColumnInfo> columns = TVellBaseViewSettings::ReadColumnInfo();
    MoveNameColumnFirst(columns);
    return columns;
  }
  const auto stored = DecodeColInfoStream(
      std::string_view(reinterpret_cast<const char*>(value->Data.data()), value->Data.size()));
  if (stored.empty())
    return TVellBaseViewSettings::ReadColumnInfo();
  const std::vector<TColumnInfo> defaults = TVellBaseViewSettings::ReadColumnInfo();
  std::vector<TColumnInfo> columns;
  for (const auto& [key, width] : stored) {
    TColumnInfo info = TVellShellColumnProvider::GetColumnInfoFromPropertySystem(key);
    // Overrides whatever index the lookup gave. Only a column found among the defaults gets the
    // engine's number; others keep -1, so MoveNameColumnFirst, which looks for 0, cannot take them
    // for the name column.
    info.fShellIndex = -1;
    for (const TColumnInfo& known : defaults)
      if (known.fShellColumn == key)
        info.fShellIndex = known.fShellIndex;
    info.fWidth = static_cast<int32_t>(width);
    columns.push_back(std::move(info));
  }
  MoveNameColumnFirst(columns);
  return columns;
}

void TVellViewSettingsPropertyBag::WriteColumnInfo(const std::vector<TColumnInfo>& pColumns) {
  // An empty list is ignored, so the columns stored before stay in place.
  if (pColumns.empty())
    return;
  const std::string stream = EncodeColInfoStream(pColumns);
  Write("ColInfo", TRegistryValue::FromBinary(std::vector<uint8_t>(stream.begin(), stream.end())));
}

} // namespace norvane
