/*
 * Turns a parsed JSON answer into a flat run of hits that callers step through with Next and read
 * column by column. GetResultList finds the array with FindPath, keeps what GetResultObject makes
 * of its elements and caches that list for Next, GetHitCount and CurrentHit. The getters turn a
 * column into a field name through MetadataToField, read that field from the current hit, and fall
 * back to another value when it is missing or of another type. List path, field names and hit
 * object are virtual, so a descendant can fit another layout without changing the walk.
 */
#include "sources/JsonEnumerator.h"

#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "shell/ColumnCatalogue.h"

#include <array>
#include <charconv>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <utility>

namespace norvane {
namespace {

// Field views a string literal, so entries can be copied freely; GetField makes the owning string.
struct TFieldEntry {
  TShellColumnId Column;
  std::string_view Field;
};

/// The column table, in its fixed order (the first hit wins on look-ups by
/// field, so "createdBy" answers vt_Owner).
const std::array<TFieldEntry, 16>& FieldTable() {
  using enum TViewType;
  // Built on the first call, which the language makes thread-safe. The size 16 has to follow the
  // rows: one too many does not compile, one too few leaves a blank entry at the end.
  static const std::array<TFieldEntry, 16> table = {{
      {MetaDataColumn(vt_Name), "filename"},
      {MetaDataColumn(vt_Size), "size"},
      {MetaDataColumn(vt_Allocated), "allocated"},
      {MetaDataColumn(vt_CreationDate), "created"},
      {MetaDataColumn(vt_FullPath), "path"},
      {MetaDataColumn(vt_PathWithoutName), "pathWithoutName"},
      {MetaDataColumn(vt_FileType), "filetype"},
      {MetaDataColumn(vt_LastChange), "LastModifiedTime"},
      {MetaDataColumn(vt_LastAccess), "lastAccess"},
      {MetaDataColumn(vt_Attributes), "attributes"},
      {MetaDataColumn(vt_Hardlinks), "hardlinks"},
      {MetaDataColumn(vt_Owner), "createdBy"},
      {MetaDataColumn(vt_MD5), "md5Checksum"},
      {MetaDataColumn(vt_OfficeAuthor), "createdBy"},
      {TShellColumns::Keywords(), "keywords"},
      {TShellColumns::LastSavedBy(), "lastModifiedBy"},
  }};
  return table;
}

bool IsOwnColumn(const TShellColumnId& pColumn, TViewType pViewType) {
  return pColumn == MetaDataColumn(pViewType);
}

} // namespace

// ---------------------------------------------------------------------------
// TJSONMapper

std::string TJSONMapper::GetField(const TShellColumnId& pMetaData) {
  for (const TFieldEntry& entry : FieldTable())
    if (entry.Column == pMetaData)
      return std::string(entry.Field);
  return {};
}

// Knows the names of this table alone. A name that an override of MetadataToField introduces, such
// as "name" for vt_Name in the index-server enumerator, is not found here.
TShellColumnId TJSONMapper::GetMetaData(std::string_view pField) {
  for (const TFieldEntry& entry : FieldTable())
    if (SameText(entry.Field, pField))
      return entry.Column;
  return {};
}

// ---------------------------------------------------------------------------
// TVellJSONEnumerator

TVellJSONEnumerator::TVellJSONEnumerator(std::shared_ptr<const nlohmann::json> pJSONObject,
                                         std::vector<std::string> pMetaData,
                                         THierarchicalEnumeratorOptions pOptions)
    : TBaseHierarchicalEnumerator(std::move(pOptions)), fMetaData(std::move(pMetaData)),
      fJSONToEnumerate(std::move(pJSONObject)) {}

// Defined here because the header sees just the forward declaration of the JSON type, while
// destroying fResultList needs the complete one.
TVellJSONEnumerator::~TVellJSONEnumerator() = default;

std::string TVellJSONEnumerator::MetadataToField(const TShellColumnId& pColumn) {
  return TJSONMapper::GetField(pColumn);
}

std::string TVellJSONEnumerator::GetResultListPath() {
  return "value[0].hitsContainers[0].hits";
}

// A hit without the fields object still yields an empty object, so it keeps its place in the list
// and its columns count as missing.
nlohmann::json TVellJSONEnumerator::GetResultObject(const nlohmann::json& pHit) {
  if (const nlohmann::json* fields = FindPath(pHit, "resource.fields");
      fields && fields->is_object())
    return *fields;
  return nlohmann::json::object();
}

// Walks the path one dotted part at a time, moving current down the document. For
// "value[0].hitsContainers[0].hits" the first part splits into the name "value" and the indexes
// "[0]": the member is looked up, then element 0 is taken, and the walk goes on behind the dot. An
// empty path returns pRoot itself. The result points into pRoot and lives no longer than it.
const nlohmann::json* TVellJSONEnumerator::FindPath(const nlohmann::json& pRoot,
                                                    std::string_view pPath) {
  const nlohmann::json* current = &pRoot;
  size_t position = 0;
  while (position <= pPath.size()) {
    size_t dot = pPath.find('.', position);
    if (dot == std::string_view::npos)
      dot = pPath.size();
    std::string_view part = pPath.substr(position, dot - position);
    const size_t bracket = part.find('[');
    std::string_view name = part.substr(0, bracket);
    if (!name.empty()) {
      if (!current->is_object())
        return nullptr;
      auto found = current->find(std::string(name));
      if (found == current->end())
        return nullptr;
      current = &*found;
    }
    std::string_view indexes =
        bracket == std::string_view::npos ? std::string_view() : part.substr(bracket);
    // Takes one "[n]" per round, so "[0][1]" steps through nested arrays. The digits must fill the
    // brackets completely: "[]", "[-1]", "[1x]" and a number too large for size_t all end in
    // nullptr, as does an index past the array's end.
    while (!indexes.empty()) {
      const size_t close = indexes.find(']');
      if (indexes.front() != '[' || close == std::string_view::npos)
        return nullptr;
      size_t index = 0;
      std::string_view digits = indexes.substr(1, close - 1);
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
      if (error != std::errc() || end != digits.data() + digits.size() || !current->is_array() ||
          index >= current->size())
        return nullptr;
      current = &(*current)[index];
      indexes.remove_prefix(close + 1);
    }
    if (name.empty() && bracket == std::string_view::npos && !part.empty())
      return nullptr;
    position = dot + 1;
  }
  return current;
}

// Runs on first use and not in the constructor, where the virtual calls would not reach a
// descendant's overrides. The returned reference is valid until SetDocument drops the list.
const std::vector<nlohmann::json>& TVellJSONEnumerator::GetResultList() {
  if (fResultList)
    return *fResultList;
  // The empty list is stored before the document is examined, so a document without hits is
  // searched and logged once, not again on each access.
  fResultList = std::make_unique<std::vector<nlohmann::json>>();
  const std::string path = GetResultListPath();
  const nlohmann::json* hits = fJSONToEnumerate ? FindPath(*fJSONToEnumerate, path) : nullptr;
  if (!hits || !hits->is_array()) {
    DebugLog(fmt::format("EJSONException in TVellJSONEnumerator.GetResultList: {}",
                         hits ? "the value at \"" + path + "\" is no array"
                              : "the document has no value at \"" + path + "\""));
    return *fResultList;
  }
  fResultList->reserve(hits->size());
  try {
    for (const nlohmann::json& hit : *hits)
      fResultList->push_back(GetResultObject(hit));
  } catch (const nlohmann::json::exception& error) {
    // The list stays as far as it was built.
    DebugLog(fmt::format("EJSONException in TVellJSONEnumerator.GetResultList: {}", error.what()));
  }
  return *fResultList;
}

size_t TVellJSONEnumerator::GetHitCount() {
  return GetResultList().size();
}

// List and cursor belong to the old document and go with it; the next access builds the new list,
// and Next then starts at its first hit.
void TVellJSONEnumerator::SetDocument(std::shared_ptr<const nlohmann::json> pJSONObject) {
  fResultList.reset();
  fJSONToEnumerate = std::move(pJSONObject);
  fCurrentIndex = -1;
}

// The cursor stops at count, one past the last hit, so further calls keep returning false. With
// two hits it goes from -1 to 0 and 1 (true), then to 2 (false) and stays there.
bool TVellJSONEnumerator::Next() {
  const auto count = static_cast<int64_t>(GetResultList().size());
  if (fCurrentIndex < count)
    ++fCurrentIndex;
  return fCurrentIndex < count;
}

// Just the cursor goes back; the cached list is kept, so a second pass does not convert the
// document again.
void TVellJSONEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  TBaseHierarchicalEnumerator::Reset(pFlags);
  fCurrentIndex = -1;
}

// Raises when the cursor stands before the first hit or past the last one, so a successful Next
// must come first. nullptr means that the current element is no JSON object. The pointer leads
// into the cached list and ends with it.
const nlohmann::json* TVellJSONEnumerator::CurrentHit() {
  const std::vector<nlohmann::json>& list = GetResultList();
  if (fCurrentIndex < 0 || fCurrentIndex >= static_cast<int64_t>(list.size()))
    throw EArgumentOutOfRangeException(
        fmt::format("Argument out of range: no hit at index {} of {}", fCurrentIndex, list.size()));
  const nlohmann::json& hit = list[static_cast<size_t>(fCurrentIndex)];
  return hit.is_object() ? &hit : nullptr;
}

bool TVellJSONEnumerator::TryGetText(std::string_view pField, std::string& pValue) {
  // A column without a JSON field arrives here as an empty name; it counts as missing before the
  // cursor is even looked at.
  if (pField.empty())
    return false;
  const nlohmann::json* hit = CurrentHit();
  if (!hit)
    return false;
  auto found = hit->find(std::string(pField));
  if (found == hit->end() || !found->is_string())
    return false;
  pValue = found->get<std::string>();
  return true;
}

bool TVellJSONEnumerator::TryGetInteger(std::string_view pField, int64_t& pValue) {
  if (pField.empty())
    return false;
  const nlohmann::json* hit = CurrentHit();
  if (!hit)
    return false;
  auto found = hit->find(std::string(pField));
  if (found == hit->end())
    return false;
  // The library also calls unsigned numbers integers, so this test must come first: a value above
  // INT64_MAX counts as missing instead of wrapping to a negative one. Fractions and numbers
  // written as strings count as missing too.
  if (found->is_number_unsigned()) {
    const uint64_t value = found->get<uint64_t>();
    if (value > static_cast<uint64_t>(INT64_MAX))
      return false;
    pValue = static_cast<int64_t>(value);
    return true;
  }
  if (found->is_number_integer()) {
    pValue = found->get<int64_t>();
    return true;
  }
  return false;
}

bool TVellJSONEnumerator::TryGetDate(std::string_view pField, TVellFileTime& pValue) {
  std::string text;
  if (!TryGetText(pField, text))
    return false;
  // Parsed into a local, so pValue keeps its old content when the text is no valid date.
  TVellFileTime value;
  if (!TryParseXmlDateTime(text, value))
    return false;
  pValue = value;
  return true;
}

// Just JSON strings are taken as text; a numeric field such as a size falls through to the base's
// formatting.
std::string TVellJSONEnumerator::GetFormattedString(const TShellColumnId& pColumn) {
  std::string text;
  if (TryGetText(MetadataToField(pColumn), text))
    return text;
  if (IsOwnColumn(pColumn, TViewType::vt_PathWithoutName)) {
    const std::string full = GetFullPath();
    return full.empty() ? std::string() : TPath::GetParentFolder(full);
  }
  return TBaseHierarchicalEnumerator::GetFormattedString(pColumn);
}

int64_t TVellJSONEnumerator::GetPlainValue(const TShellColumnId& pColumn) {
  // Attributes of a hit are never taken from the answer.
  if (IsOwnColumn(pColumn, TViewType::vt_Attributes))
    return static_cast<int64_t>(static_cast<uint32_t>(GetAttributes()));
  int64_t value = 0;
  if (TryGetInteger(MetadataToField(pColumn), value))
    return value;
  return TBaseHierarchicalEnumerator::GetPlainValue(pColumn);
}

std::string TVellJSONEnumerator::GetFullPath() {
  std::string text;
  if (TryGetText(MetadataToField(MetaDataColumn(TViewType::vt_FullPath)), text))
    return text;
  return TBaseHierarchicalEnumerator::GetFullPath();
}

std::string TVellJSONEnumerator::GetObjectName() {
  std::string text;
  if (TryGetText(MetadataToField(MetaDataColumn(TViewType::vt_Name)), text))
    return text;
  return {};
}

int64_t TVellJSONEnumerator::GetSize() {
  int64_t value = 0;
  if (TryGetInteger(MetadataToField(MetaDataColumn(TViewType::vt_Size)), value))
    return value;
  return TBaseHierarchicalEnumerator::GetSize();
}

TVellFileTime TVellJSONEnumerator::GetLastChangeDate() {
  TVellFileTime value;
  if (TryGetDate(MetadataToField(MetaDataColumn(TViewType::vt_LastChange)), value))
    return value;
  return TBaseHierarchicalEnumerator::GetLastChangeDate();
}

TVellFileTime TVellJSONEnumerator::GetCreationDate() {
  TVellFileTime value;
  if (TryGetDate(MetadataToField(MetaDataColumn(TViewType::vt_CreationDate)), value))
    return value;
  return TBaseHierarchicalEnumerator::GetCreationDate();
}

// Derived from the current hit, so the answer can change with each Next.
std::string TVellJSONEnumerator::GetEnumeratedPath() {
  // The path field itself, not GetFullPath: the base's full path is built
  // from this enumerated path.
  std::string full;
  if (!TryGetText(MetadataToField(MetaDataColumn(TViewType::vt_FullPath)), full) || full.empty())
    return {};
  return TPath::GetTopmostRootpath(full);
}

} // namespace norvane
