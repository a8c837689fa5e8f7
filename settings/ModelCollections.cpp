// The item model's and presenters' collections kept in the settings (see
// ModelCollections.h).
#include "settings/ModelCollections.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"
#include "services/WindowsEventLog.h"
#include "settings/OptionsReaderWriter.h"
#include "settings/Rtti.h"
#include "settings/detail/ValueText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <mutex>
#include <optional>

namespace norvane {

// --- Field tables of the item model's records ---------------------------------

const TRecordInfo& RttiRecordInfo(const TItemCount*) {
  // The pointer parameter only selects the overload by record type and is not read, so null will
  // do. The quoted names are the field names of the record's stored form; changing one breaks the
  // match with values stored earlier.
  static const TRecordInfo info = TRecordBuilder<TItemCount>("TItemCount")
                                      .Field("Files", &TItemCount::Files)
                                      .Field("Folders", &TItemCount::Folders)
                                      .Build();
  return info;
}

namespace {
/// The property key inside a stored column id.
struct TPropertyKeyFields {
  // Exists only to give the nested key its own field table; TShellColumnId itself holds these two
  // parts directly.
  TGuid fmtid;
  uint32_t pid = 0;
};
const TRecordInfo& RttiRecordInfo(const TPropertyKeyFields*) {
  static const TRecordInfo info = TRecordBuilder<TPropertyKeyFields>("TPropertyKey")
                                      .Field("fmtid", &TPropertyKeyFields::fmtid)
                                      .Field("pid", &TPropertyKeyFields::pid)
                                      .Build();
  return info;
}
} // namespace

const TRecordInfo& RttiRecordInfo(const TShellColumnId*) {
  // Built by hand: the C++ record keeps the key's two parts flat, the stored
  // form nests them in "Column".
  static const TRecordInfo info = [] {
    TRecordInfo result;
    result.Name = "TShellColumnId";
    // Without a source record the copy is a default-made one. The shared pointer remembers the
    // real type, so the record is destroyed properly although it is handed out as void.
    result.Copy = [](const void* pRecord) -> std::shared_ptr<void> {
      return pRecord
                 ? std::make_shared<TShellColumnId>(*static_cast<const TShellColumnId*>(pRecord))
                 : std::make_shared<TShellColumnId>();
    };
    // A reference into the field list: adding another field may move the entries, so finish this
    // one first.
    TFieldInfo& column = result.Fields.emplace_back();
    column.Name = "Column";
    column.Type = &TRttiType<TPropertyKeyFields>::Info();
    // Builds a temporary key from the two flat parts. Changing the returned value does not touch
    // the record; only Set writes back.
    column.Get = [](const void* pRecord) {
      const auto* id = static_cast<const TShellColumnId*>(pRecord);
      return TValue::From(TPropertyKeyFields{id->FormatId, id->PropertyId});
    };
    column.Set = [](void* pRecord, const TValue& pValue) {
      // The value is converted before either part is written, so a conversion that throws leaves
      // the record as it was.
      auto key = pValue.To<TPropertyKeyFields>();
      auto* id = static_cast<TShellColumnId*>(pRecord);
      id->FormatId = key.fmtid;
      id->PropertyId = key.pid;
    };
    return result;
  }();
  return info;
}

const TRecordInfo& RttiRecordInfo(const TSizeFormat*) {
  static const TRecordInfo info = TRecordBuilder<TSizeFormat>("TSizeFormat")
                                      .Field("SizeUnit", &TSizeFormat::SizeUnit)
                                      .Field("Decimals", &TSizeFormat::Decimals)
                                      .Field("IncludeUnit", &TSizeFormat::IncludeUnit)
                                      .Build();
  return info;
}

namespace {

// From green to red, one colour per step of the file-age classes.
constexpr std::array<TColor, 21> kAgeGradient = {
    RGBColor(0, 208, 0),   RGBColor(32, 208, 0),  RGBColor(64, 208, 0),  RGBColor(87, 208, 0),
    RGBColor(112, 208, 0), RGBColor(128, 208, 0), RGBColor(144, 208, 0), RGBColor(160, 216, 0),
    RGBColor(176, 224, 0), RGBColor(200, 224, 0), RGBColor(224, 224, 0), RGBColor(224, 200, 0),
    RGBColor(224, 176, 0), RGBColor(224, 152, 0), RGBColor(224, 128, 0), RGBColor(224, 112, 0),
    RGBColor(224, 96, 0),  RGBColor(224, 80, 0),  RGBColor(224, 64, 0),  RGBColor(224, 32, 0),
    RGBColor(224, 0, 0)};

[[noreturn]] void RaiseIndexOutOfBounds(int pIndex) {
  throw EArgumentOutOfRangeException(fmt::format("List index out of bounds ({})", pIndex));
}

/// The integers of a ";"-separated text; pieces that are no number are
/// logged and skipped.
std::vector<int64_t> ParseValueList(std::string_view pValue) {
  // "30;x;7" gives 30 and 7, with "x" logged. Order and duplicates are kept, so callers sort. An
  // empty result is also left to them: SetAsString raises, while ReadProperties reports it and
  // returns false.
  std::vector<int64_t> values;
  for (const std::string& piece : SplitQuoted(pValue, U';', U'"', 0)) {
    if (std::optional<int64_t> number = detail::ParseInteger(
            piece, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()))
      values.push_back(*number);
    else
      TWindowsEventLog::LogError("'" + piece + "' is not a valid integer value", 1, 0, {}, false);
  }
  return values;
}

} // namespace

// --- TFileAges ----------------------------------------------------------------

const std::vector<int64_t>& TFileAges::DefaultValues() {
  // Upper limits in days. They must be ascending, since they are copied without sorting and the
  // lookups rely on the order. The last one is the largest 32-bit integer and serves as the open
  // end: its label is built from the limit before it.
  static const std::vector<int64_t> values = {1, 7, 30, 182, 365, 730, 2147483647};
  return values;
}

// With false the list starts empty, and the caller has to fill it before asking for labels or
// colours.
TFileAges::TFileAges(bool pInitWithDefaultValues) {
  if (pInitWithDefaultValues)
    fValues = DefaultValues();
}

std::shared_ptr<TFileAges> TFileAges::CreateFrom(const std::vector<int64_t>& pCopyFrom) {
  auto result = std::make_shared<TFileAges>(false);
  // Assign raises for an empty source, so an object without values is not returned from here.
  result->Assign(pCopyFrom);
  return result;
}

std::shared_ptr<IFileAges>
TFileAges::CreateFromAttributeNames(const std::vector<std::string>& pAttributeNames) {
  // The names may come in any order: "Days_30", "Size", "Days_7" gives the limits 7 and 30, as
  // Assign sorts them in and takes a repeated number once.
  std::vector<int64_t> values;
  for (const std::string& name : pAttributeNames) {
    if (!StartsWithText(name, "Days_"))
      continue;
    // In "Days_365" the underscore is at position 4, so the number starts at position 5.
    const std::string number = name.substr(name.find('_') + 1);
    std::optional<int64_t> value = detail::ParseInteger(number, std::numeric_limits<int64_t>::min(),
                                                        std::numeric_limits<int64_t>::max());
    // Stricter than ParseValueList: one malformed number ends the whole creation instead of being
    // skipped.
    if (!value)
      throw EConvertError("'" + number + "' is not a valid integer value");
    values.push_back(*value);
  }
  if (values.empty())
    throw EInvalidArgumentValue(
        "TFileAges.CreateFromXML: Given XML attributes did not contain any FileAge info");
  return CreateFrom(values);
}

std::shared_ptr<IFileAges> TFileAges::CreateFromXML(const pugi::xml_node& pElement) {
  // Only the attribute names carry the limits; the attribute values play no part.
  std::vector<std::string> names;
  for (const pugi::xml_attribute& attribute : pElement.attributes())
    names.emplace_back(attribute.name());
  return CreateFromAttributeNames(names);
}

std::string TFileAges::DateTypeToStr(TDateType pValue) {
  switch (pValue) {
  case TDateType::dtLastAccess:
    return Translate("Last Accessed Date");
  case TDateType::dtLastChange:
    return Translate("Last Modified Date");
  case TDateType::dtCreation:
    return Translate("Creation Date");
  case TDateType::dtLastSave:
    return Translate("Last Save Date");
  case TDateType::dtNone:
    return {};
  }
  // Reached for a value outside the enumerators. Without a default branch, compilers can warn when
  // a new enumerator is not handled above.
  return {};
}

void TFileAges::InitWithDefaultValues() {
  TWriteLock lock(fLock);
  fValues = DefaultValues();
}

void TFileAges::InsertSorted(std::vector<int64_t>& pValues, int64_t pValue) {
  // Needs an ascending list and keeps it so; a duplicate goes behind its equals: 7 into 1, 7, 30
  // gives 1, 7, 7, 30. It takes no lock, so the caller must hold the write lock.
  pValues.insert(std::upper_bound(pValues.begin(), pValues.end(), pValue), pValue);
}

std::shared_ptr<IEnumerator<int64_t>> TFileAges::GetEnumerator() {
  // Walks over a copy taken under the lock, so the list may change during the enumeration without
  // affecting it.
  return TDeletionSafeEnumerator<int64_t>::Create(ToVector());
}

void TFileAges::Assign(const std::vector<int64_t>& pValue) {
  TWriteLock lock(fLock);
  const auto contains = [](const std::vector<int64_t>& pIn, int64_t pWhat) {
    return std::find(pIn.begin(), pIn.end(), pWhat) != pIn.end();
  };
  // The least changes: values on both sides stay, new ones are sorted in,
  // values the source lacks go.
  std::vector<int64_t> missing;
  // Collected before anything is inserted. From 1, 7, 30 to 7, 90: 1 and 30 are noted as missing,
  // 90 is sorted in, then 1 and 30 go, which leaves 7, 90.
  for (int64_t value : fValues)
    if (!contains(pValue, value))
      missing.push_back(value);
  // Tested against the growing list, so a new value that occurs twice in the source is inserted
  // once.
  for (int64_t value : pValue)
    if (!contains(fValues, value))
      InsertSorted(fValues, value);
  for (int64_t value : missing)
    fValues.erase(std::remove(fValues.begin(), fValues.end(), value), fValues.end());
  if (fValues.empty())
    throw EInvalidArgumentValue(fmt::format(
        "TDistributionList.Assign: Count of list is lower 1 ({}) after assign from given "
        "enumerable",
        pValue.size()));
}

int TFileAges::Add(int64_t pValue) {
  TWriteLock lock(fLock);
  // Unlike Assign, this keeps duplicates. The result is -1 and not the position, so it cannot be
  // used as an index.
  InsertSorted(fValues, pValue);
  return -1;
}

int TFileAges::GetCount() const {
  TReadLock lock(fLock);
  return static_cast<int>(fValues.size());
}

std::string TFileAges::GetAsString() const {
  // The limits 1, 7, 30 become "1;7;30", the form ParseValueList reads back. An empty list gives
  // empty text.
  TReadLock lock(fLock);
  std::string text;
  for (size_t i = 0; i < fValues.size(); ++i) {
    if (i > 0)
      text += ';';
    text += std::to_string(fValues[i]);
  }
  return text;
}

void TFileAges::SetAsString(std::string_view pValue) {
  // Parsing, logging and sorting happen before the lock is taken, so readers are not held up.
  // "30;1;7" is stored as 1, 7, 30.
  std::vector<int64_t> values = ParseValueList(pValue);
  std::sort(values.begin(), values.end());
  TWriteLock lock(fLock);
  fValues = std::move(values);
  if (fValues.empty())
    throw EInvalidArgumentValue(fmt::format(
        "TFileAges.SetAsString: Given string (\"{}\") conatins no parsable data.", pValue));
}

int64_t TFileAges::GetItem(int pIndex) const {
  TReadLock lock(fLock);
  // The negative test has to come first: cast to size_t, -1 would be a huge number and the message
  // would still need the original index.
  if (pIndex < 0 || static_cast<size_t>(pIndex) >= fValues.size())
    RaiseIndexOutOfBounds(pIndex);
  return fValues[static_cast<size_t>(pIndex)];
}

bool TFileAges::EqualsTo(const std::vector<int64_t>& pIntegerList) const {
  TReadLock lock(fLock);
  // Compares position by position, so the argument has to be ascending too: 7, 1 does not equal 1,
  // 7.
  return fValues == pIntegerList;
}

std::string TFileAges::FileAgeLabelFromDays(int pDays) {
  // The conversion picks the unit and its count; the count then decides between singular and
  // plural. TranslateNoop only marks the words for translation, and the one Translate call at the
  // end does the work.
  const TTimespanUnitCount span = DaysToTimespanUnit(pDays);
  const bool one = span.Count == 1;
  std::string_view word;
  switch (span.Unit) {
  case TDateValue::dvDays:
    word = one ? TranslateNoop("day") : TranslateNoop("days");
    break;
  case TDateValue::dvWeeks:
    word = one ? TranslateNoop("week") : TranslateNoop("weeks");
    break;
  case TDateValue::dvMonths:
    word = one ? TranslateNoop("month") : TranslateNoop("months");
    break;
  case TDateValue::dvYears:
    word = one ? TranslateNoop("year") : TranslateNoop("years");
    break;
  }
  return fmt::format("{} {}", span.Count, Translate(word));
}

std::string TFileAges::LabelOf(const std::vector<int64_t>& pValues, int pIndex) {
  // Expects a non-empty list and an index in range, and takes no lock; GetLabel sees to all three.
  // With the default values, index 0 is labelled with 1 day alone, index 1 with the range from 1
  // to 7 days, and index 6 with "> " and the text for 730 days.
  const int last = static_cast<int>(pValues.size()) - 1;
  const auto single = [&](int pAt) {
    // The last limit is shown through the one before it. The test for pAt > 0 keeps a list with a
    // single value from reading index -1; that value gets its plain label.
    if (pAt == last && pAt > 0)
      return "> " + FileAgeLabelFromDays(static_cast<int>(pValues[size_t(pAt - 1)]));
    return FileAgeLabelFromDays(static_cast<int>(pValues[size_t(pAt)]));
  };
  if (pIndex > 0 && pIndex < last)
    return single(pIndex - 1) + " - " + single(pIndex);
  return single(pIndex);
}

std::string TFileAges::GetLabel(int pIndex) const {
  // Held until the label is complete, because LabelOf works on the list itself and not on a copy.
  TReadLock lock(fLock);
  if (pIndex < 0 || static_cast<size_t>(pIndex) >= fValues.size())
    RaiseIndexOutOfBounds(pIndex);
  return LabelOf(fValues, pIndex);
}

TColor TFileAges::GetColor(int pIndex) const {
  TReadLock lock(fLock);
  if (pIndex < 0 || static_cast<size_t>(pIndex) >= fValues.size())
    RaiseIndexOutOfBounds(pIndex);
  // Rounded half to even, as the gradient steps were laid out.
  const double step = std::nearbyint(double(pIndex) / double(fValues.size()) * 21.0);
  // Long lists can round up to 21, one past the gradient: index 49 of 50 gives 20.58. The limit
  // makes that 20, the pure red.
  const auto index = std::min<size_t>(static_cast<size_t>(step), kAgeGradient.size() - 1);
  return kAgeGradient[index];
}

TDateTime TFileAges::FileAgeFromNow(int pIndex) const {
  // A negative index stands for the present moment, including the time of day; the other results
  // start from the beginning of today.
  if (pIndex < 0)
    return TDateUtils::Now();
  // GetItem locks for itself and raises for an index that is too large, so no lock is taken here.
  const double days = static_cast<double>(GetItem(pIndex));
  // The open-ended default limit lies far more days back than the date has, so the result is held
  // at 0.
  return std::max(0.0, TDateUtils::ExtractDate(TDateUtils::Now()) - days);
}

int TFileAges::GetIndexOfMatchingInterval(int64_t pValue) const {
  TReadLock lock(fLock);
  // Each limit belongs to its own class, and the ascending order makes the first hit the narrowest
  // one. With the defaults, 7 gives index 1 and 8 gives index 2.
  for (size_t i = 0; i < fValues.size(); ++i)
    if (fValues[i] >= pValue)
      return static_cast<int>(i);
  // A value above every limit falls into the last class. An empty list gives -1.
  return static_cast<int>(fValues.size()) - 1;
}

std::vector<int64_t> TFileAges::ToVector() const {
  TReadLock lock(fLock);
  return fValues;
}

void TFileAges::WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) {
  // Taken first, so the list's lock is already released while the storage is being written.
  const std::string text = GetAsString();
  TSectionScope scope(pWriter);
  scope.Enter(pPrefix, TCreationOption::coIfNotExists);
  // Removes what an earlier write left in the section before type and text are written anew.
  pWriter.EraseCurrentSection();
  pWriter.WriteObjectType("TFileAges");
  pWriter.WriteString({}, text);
}

bool TFileAges::ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) {
  TSectionScope scope(pReader);
  // A missing section is no error: the current values stay and the caller learns of it by false.
  if (!scope.Enter(pPrefix, TCreationOption::coNever))
    return false;
  std::string text;
  pReader.ReadString({}, text);
  std::vector<int64_t> values = ParseValueList(text);
  if (values.empty()) {
    // A damaged value must not leave the views without classes.
    ReportConvertError(pReader, pReader.ReadCurrentName(),
                       "'" + text + "' is not a valid TFileAges value");
    return false;
  }
  // The stored text may be in any order, while labels and lookups need ascending limits. The list
  // is replaced only after parsing has succeeded.
  std::sort(values.begin(), values.end());
  TWriteLock lock(fLock);
  fValues = std::move(values);
  return true;
}

// --- TColumnsMapper -----------------------------------------------------------

std::string TColumnsMapper::GetName(int32_t pIndex) const {
  // Looks up by number and raises when it is unknown; GetIndex is the way back and adds unknown
  // names instead.
  auto found = find(pIndex);
  if (found == end())
    throw EArgumentOutOfRangeException("Item not found");
  return found->second;
}

int32_t TColumnsMapper::GetIndex(std::string_view pName) {
  // Of names stored twice in different case, the lowest number answers, so
  // the answer does not depend on the hash order.
  std::optional<int32_t> known;
  // Goes through all entries, as the map is keyed by number. With 0 "Name" and 1 "Size", asking
  // for "size" gives 1 and adds nothing.
  for (const auto& [key, name] : *this)
    if (CompareText(name, pName) == 0 && (!known || key < *known))
      known = key;
  if (known)
    return *known;
  // Numbers are dense when handed out here; a stored list with gaps must not
  // make a new name take a number that is in use.
  auto key = static_cast<int32_t>(size());
  while (contains(key))
    ++key;
  emplace(key, std::string(pName));
  return key;
}

// --- Column models ------------------------------------------------------------

namespace {

// Reads the section the reader stands on, with everything below it, and leaves the reader where it
// was. A node gets either children or text: text is read only when there are no child sections.
void ReadNode(IOptionsReaderWriter& pReader, TStoredViewTypeColumns::TNode& pNode) {
  pNode.Type = pReader.ReadObjectType();
  if (pReader.MoveToFirstChild()) {
    do {
      // The reference stays good during the recursion, which adds only to the child's own list,
      // and is not used after the next child is added.
      TStoredViewTypeColumns::TNode& child = pNode.Children.emplace_back();
      child.Name = pReader.ReadCurrentName();
      ReadNode(pReader, child);
    } while (pReader.MoveToNextSibling());
    // Undoes MoveToFirstChild. Without it the calling level would look for its next sibling one
    // level too deep.
    pReader.MoveToParentSection();
  } else {
    pReader.ReadString({}, pNode.Text);
  }
}

// The counterpart of ReadNode: text is written only for a node without children, and empty types
// and texts are left out.
void WriteNode(IOptionsReaderWriter& pWriter, const TStoredViewTypeColumns::TNode& pNode) {
  if (!pNode.Type.empty())
    pWriter.WriteObjectType(pNode.Type);
  if (pNode.Children.empty()) {
    if (!pNode.Text.empty())
      pWriter.WriteString({}, pNode.Text);
    return;
  }
  for (const TStoredViewTypeColumns::TNode& child : pNode.Children) {
    // One scope per child, ended with each pass, so the next child is entered from the same parent
    // section.
    TSectionScope scope(pWriter);
    scope.Enter(child.Name, TCreationOption::coAlways);
    WriteNode(pWriter, child);
  }
}

} // namespace

void TStoredViewTypeColumns::Assign(const IViewTypeColumns& pSource) {
  if (&pSource == this)
    return;
  // A model of the same class already has its content as a tree, which is copied whole, children
  // included.
  if (auto stored = dynamic_cast<const TStoredViewTypeColumns*>(&pSource)) {
    fContent = stored->fContent;
    return;
  }
  // Another model: take its settings form through a scratch storage
  // (writing does not change the source; the interface is not const).
  TXMLOptionsReaderWriter scratch;
  scratch.EnsureWriteSettings();
  const_cast<IViewTypeColumns&>(pSource).WriteProperties(scratch, "Columns");
  // Filled apart from fContent, so an exception on the way leaves the old content in place. If the
  // source wrote no "Columns" section, the result is an empty node.
  TNode content;
  if (scratch.MoveToFirstLevelSection("Columns", TCreationOption::coNever))
    ReadNode(scratch, content);
  fContent = std::move(content);
}

void TStoredViewTypeColumns::WriteProperties(IOptionsReaderWriter& pWriter,
                                             std::string_view pPrefix) {
  TSectionScope scope(pWriter);
  scope.Enter(pPrefix, TCreationOption::coIfNotExists);
  // Without this, columns that are no longer in fContent would remain in the storage from an
  // earlier write.
  pWriter.EraseCurrentSection();
  WriteNode(pWriter, fContent);
}

bool TStoredViewTypeColumns::ReadProperties(IOptionsReaderWriter& pReader,
                                            std::string_view pPrefix) {
  TSectionScope scope(pReader);
  if (!scope.Enter(pPrefix, TCreationOption::coNever))
    return false;
  // Read into a local tree first; ReadNode appends children, so reading straight into fContent
  // would add to the old ones.
  TNode content;
  ReadNode(pReader, content);
  fContent = std::move(content);
  return true;
}

std::shared_ptr<IViewTypeColumns> CreateViewTypeColumns(const TPresenterID& pPresenter) {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  // Each step may come up empty: no factory registered, none resolved, or no columns made for this
  // presenter. All three end in the stored form below, so the result is never null, and stored
  // columns can be kept without knowing their model.
  if (container.IsRegistered<IViewTypeColumnsFactory>())
    if (auto factory = container.Resolve<IViewTypeColumnsFactory>())
      if (auto columns = factory->CreateColumns(pPresenter))
        return columns;
  return std::make_shared<TStoredViewTypeColumns>();
}

bool TPresenterColumnsDictionary::ReadValue(std::string_view pValueID, const TPresenterID& pKey,
                                            std::shared_ptr<IViewTypeColumns>& pValue,
                                            IOptionsReaderWriter& pReader) {
  // The object must exist before the read, because the presenter in the key decides which column
  // model receives the stored values.
  pValue = CreateViewTypeColumns(pKey);
  return ReadValueFromOptions(pReader, pValueID, pValue);
}

void TPresenterColumnsDictionary::ResetAllColumns() {
  // Entries may hold null and are skipped. The keys and the column objects stay; each object
  // resets itself.
  for (auto& [presenter, columns] : *this)
    if (columns)
      columns->ResetToFactorySettings();
}

// --- Registration -------------------------------------------------------------

void RegisterModelCollectionClasses() {
  // The texts are the type names under which the classes are found again, such as the "TFileAges"
  // that TFileAges::WriteProperties puts into the storage, so the two have to stay the same.
  TSerializableClassRegistry::Register<TFileAges>("TFileAges");
  TSerializableClassRegistry::Register<TColumnsMapper>("TColumnsMapper");
  TSerializableClassRegistry::Register<TPresenterColumnsDictionary>("TPresenterColumnsDictionary");
  TSerializableClassRegistry::Register<TCustomColorDictionary>("TCustomColorDictionary");
  TSerializableClassRegistry::Register<TSerializableGUIDBooleanDictionary>(
      "TSerializableGUIDBooleanDictionary");
  TSerializableClassRegistry::Register<TSerializableStringIntDictionary>(
      "TSerializableStringIntDictionary");
  TSerializableClassRegistry::Register<TStoredViewTypeColumns>("TStoredViewTypeColumns");
}

} // namespace norvane
