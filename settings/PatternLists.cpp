// Patterns and pattern lists (see PatternLists.h).
#include "settings/PatternLists.h"

#include "concurrency/GenericsSerializable.h"
#include "foundation/Exceptions.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"

#include <algorithm>
#include <array>

namespace norvane {

namespace {

template <typename E, size_t N>
std::string_view NameOf(const std::array<std::string_view, N>& pNames, E pValue) {
  auto index = static_cast<size_t>(pValue);
  return index < N ? pNames[index] : std::string_view{};
}

constexpr std::array<std::string_view, 2> kPatternTypeNames = {"ptyInclude", "ptyExclude"};
constexpr std::array<std::string_view, 3> kPatternClassNames = {"pcWildcard", "pcRegEx", "pcExact"};

struct TTargetEntry {
  std::string_view Name;
  std::string_view Caption;
  TShellColumnId Column;
};

// The program's own columns that the cost order names.
constexpr uint32_t kName = 0, kDisplayPath = 1, kOwner = 12, kAttributes = 13,
                   kDisplayPathWithoutName = 16, kFullPath = 57, kPathWithoutName = 58;

constexpr TShellColumnId TargetFormat(uint32_t pId) {
  return TShellColumnId{cPatternTargetFormatId, pId};
}

constexpr std::array<TTargetEntry, 10> kTargets = {{
    {"ptaFileName", "File Name", TargetFormat(54)},
    {"ptaFullPath", "Path", MetaDataColumn(kDisplayPath)},
    {"ptaOwner", "Owner", MetaDataColumn(kOwner)},
    {"ptaParentFolderName", "Parent Folder Name", TargetFormat(57)},
    {"ptaAnyParentFolderName", "Any Parent Folder Name", TargetFormat(58)},
    {"ptaFolderName", "Folder Name", TargetFormat(55)},
    {"ptaObjectName", "File or Folder Name", TargetFormat(61)},
    {"ptaFileContent", "File Content", TargetFormat(59)},
    {"ptaFileContentCaseInsensitive", "File Content (Case Insensitive)", TargetFormat(60)},
    {"ptaFileType", "File Group", TargetFormat(56)},
}};

TShellColumnId Target(TPatternTarget pTarget) {
  return kTargets[static_cast<size_t>(pTarget)].Column;
}

[[noreturn]] void RaiseMatchingNotThere(std::string_view pOperation) {
  throw ENotImplemented(std::string(pOperation) +
                        ": matching comes with the search engine and is not available yet");
}

int TargetCost(const TShellColumnId& pTarget) {
  using T = TPatternTarget;
  if (pTarget == MetaDataColumn(kAttributes))
    return 10;
  if (pTarget == MetaDataColumn(kName) || pTarget == Target(T::ptaFileName) ||
      pTarget == Target(T::ptaFolderName) || pTarget == Target(T::ptaObjectName) ||
      pTarget == Target(T::ptaFileType))
    return 12;
  if (pTarget == Target(T::ptaParentFolderName) || pTarget == Target(T::ptaAnyParentFolderName))
    return 14;
  if (pTarget == MetaDataColumn(kDisplayPath) ||
      pTarget == MetaDataColumn(kDisplayPathWithoutName) || pTarget == MetaDataColumn(kFullPath) ||
      pTarget == MetaDataColumn(kPathWithoutName))
    return 16;
  if (pTarget == Target(T::ptaOwner))
    return 30;
  if (pTarget == Target(T::ptaFileContent))
    return 46;
  if (pTarget == Target(T::ptaFileContentCaseInsensitive))
    return 50;
  return 36;
}

bool TargetIn(const std::vector<TShellColumnId>& pTargets, const TShellColumnId& pTarget) {
  return pTargets.empty() || std::find(pTargets.begin(), pTargets.end(), pTarget) != pTargets.end();
}

bool TypeIn(TPatternTypes pTypes, TPatternType pType) {
  return pTypes.Empty() || pTypes.Contains(pType);
}

/// The parts of a text cut at every ";" (blanks do not cut), trimmed; parts
/// that are empty then carry no pattern and are left out.
std::vector<std::string> SplitPatternText(std::string_view pText) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= pText.size()) {
    size_t end = pText.find(';', start);
    if (end == std::string_view::npos)
      end = pText.size();
    std::string_view part = Trim(pText.substr(start, end - start));
    if (!part.empty())
      parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

} // namespace

// --- Vocabulary ---------------------------------------------------------------

std::string_view EnumTypeName(TPatternType) {
  return "TPatternType";
}
std::string_view EnumIdentifier(TPatternType pValue) {
  return NameOf(kPatternTypeNames, pValue);
}
std::string_view EnumTypeName(TPatternClass) {
  return "TPatternClass";
}
std::string_view EnumIdentifier(TPatternClass pValue) {
  return NameOf(kPatternClassNames, pValue);
}
std::string_view EnumTypeName(TPatternTarget) {
  return "TPatternTarget";
}
std::string_view EnumIdentifier(TPatternTarget pValue) {
  auto index = static_cast<size_t>(pValue);
  return index < kTargets.size() ? kTargets[index].Name : std::string_view{};
}

TShellColumnId PatternTargetColumn(TPatternTarget pTarget) {
  if (static_cast<size_t>(pTarget) >= kTargets.size())
    throw UnknownEnum(pTarget);
  return Target(pTarget);
}

bool TryGetPatternTarget(const TShellColumnId& pColumn, TPatternTarget& pTarget) {
  for (size_t i = 0; i < kTargets.size(); ++i)
    if (kTargets[i].Column == pColumn) {
      pTarget = static_cast<TPatternTarget>(i);
      return true;
    }
  return false;
}

std::string PatternTargetCaption(TPatternTarget pTarget) {
  if (static_cast<size_t>(pTarget) >= kTargets.size())
    throw UnknownEnum(pTarget);
  return Translate(kTargets[static_cast<size_t>(pTarget)].Caption);
}

std::string PatternClassToString(TPatternClass pPatternClass) {
  switch (pPatternClass) {
  case TPatternClass::pcWildcard:
    return Translate("Wildcard");
  case TPatternClass::pcRegEx:
    return Translate("Regular Expr.");
  case TPatternClass::pcExact:
    return Translate("Exact Match");
  }
  throw UnknownEnum(pPatternClass);
}

std::string PatternTypeToString(TPatternType pPatternType) {
  switch (pPatternType) {
  case TPatternType::ptyInclude:
    return Translate("Include");
  case TPatternType::ptyExclude:
    return Translate("Exclude");
  }
  throw UnknownEnum(pPatternType);
}

// --- TCustomPattern -----------------------------------------------------------

TCustomPattern::TCustomPattern() : fPatternTarget(Target(TPatternTarget::ptaObjectName)) {}

std::string TCustomPattern::GetPattern() const {
  TReadLock lock(fLock);
  return fPattern;
}

TShellColumnId TCustomPattern::GetTarget() const {
  TReadLock lock(fLock);
  return fPatternTarget;
}

TPatternType TCustomPattern::GetPatternType() const {
  TReadLock lock(fLock);
  return fPatternType;
}

bool TCustomPattern::Equals(const IPattern* pPattern, bool pConsiderActive) const {
  if (!pPattern)
    return false;
  if (pPattern == this)
    return true;
  // The other's values are taken one by one, never under this pattern's lock.
  const std::string otherClass = pPattern->ClassName();
  const std::string otherText = pPattern->GetPattern();
  const TShellColumnId otherTarget = pPattern->GetTarget();
  const TPatternType otherType = pPattern->GetPatternType();
  const bool otherActive = pPattern->GetActive();
  if (otherClass != ClassName())
    return false;
  if (pConsiderActive && otherActive != GetActive())
    return false;
  TReadLock lock(fLock);
  return SameText(fPattern, otherText) && fPatternType == otherType &&
         fPatternTarget == otherTarget;
}

bool TCustomPattern::Matches(std::string_view, bool) const {
  RaiseMatchingNotThere("IPattern.Matches");
}

bool TCustomPattern::MatchesAll() const {
  return !GetActive();
}

void TCustomPattern::Assign(const IPattern& pSource) {
  if (&pSource == this)
    return;
  const bool active = pSource.GetActive();
  Init(pSource.GetPattern(), pSource.GetTarget(), pSource.GetPatternType());
  SetActive(active);
}

void TCustomPattern::SetPattern(std::string_view pString) {
  if (pString.empty() && !AcceptsEmptyText())
    throw EInvalidArgumentValue("pString", pString, "Empty patterns are not allowed!");
  TWriteLock lock(fLock);
  fPattern = std::string(pString);
}

void TCustomPattern::SetTarget(const TShellColumnId& pValue) {
  TWriteLock lock(fLock);
  fPatternTarget = pValue;
}

void TCustomPattern::SetPatternType(TPatternType pValue) {
  if (static_cast<size_t>(pValue) >= kPatternTypeNames.size())
    throw UnknownEnum(pValue);
  TWriteLock lock(fLock);
  fPatternType = pValue;
}

void TCustomPattern::Init(std::string_view pPattern, const TShellColumnId& pTarget,
                          TPatternType pPatternType) {
  // The text is checked first, so a refused text changes nothing.
  if (pPattern.empty() && !AcceptsEmptyText())
    throw EInvalidArgumentValue("pString", pPattern, "Empty patterns are not allowed!");
  SetPatternType(pPatternType);
  TWriteLock lock(fLock);
  fPatternTarget = pTarget;
  fPattern = std::string(pPattern);
}

TShellColumnId TCustomPattern::GuessTarget(std::string_view pPattern) {
  // On this platform "/" separates the parts of a path as "\" does in
  // stored Windows-form paths.
  const bool path =
      pPattern.find('\\') != std::string_view::npos || pPattern.find('/') != std::string_view::npos;
  return Target(path ? TPatternTarget::ptaFullPath : TPatternTarget::ptaObjectName);
}

void TCustomPattern::WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) {
  TSectionScope scope(pWriter);
  scope.Enter(pPrefix, TCreationOption::coIfNotExists);
  pWriter.WriteObjectType(ClassName());
  pWriter.WriteString("Pattern", GetPattern());
  pWriter.WriteBool("Active", GetActive());
  pWriter.WriteInteger("PatternType", static_cast<int32_t>(GetPatternType()));
  WriteShellColumnIdValue(pWriter, "Target", GetTarget());
  WriteExtraProperties(pWriter);
}

bool TCustomPattern::ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) {
  TSectionScope scope(pReader);
  if (!scope.Enter(pPrefix, TCreationOption::coNever))
    return false;
  std::string text;
  if (!pReader.ReadString("Pattern", text))
    return false;
  // A missing value keeps the default (the storage empties what it does
  // not find).
  bool active = GetActive();
  if (bool stored = false; pReader.ReadBool("Active", stored))
    active = stored;
  TPatternType type = GetPatternType();
  int32_t ordinal = 0;
  if (pReader.ReadInteger("PatternType", ordinal)) {
    if (ordinal == 0 || ordinal == 1)
      type = static_cast<TPatternType>(ordinal);
    else
      ReportConvertError(pReader, "PatternType",
                         "'" + std::to_string(ordinal) + "' is not a valid TPatternType value");
  }
  TShellColumnId target = GetTarget();
  ReadShellColumnIdValue(pReader, "Target", target);
  try {
    Init(text, target, type);
  } catch (const EInvalidArgumentValue& error) {
    ReportConvertError(pReader, "Pattern", error.what());
    return false;
  }
  SetActive(active);
  ReadExtraProperties(pReader);
  return true;
}

// --- Pattern classes ----------------------------------------------------------

namespace {
/// A new pattern of class T with the values of pSource (also an empty text
/// that the class would not accept through SetPattern).
template <typename T> std::shared_ptr<T> CopyOf(const IPattern& pSource) {
  auto copy = std::make_shared<T>();
  copy->SetActive(pSource.GetActive());
  copy->SetTarget(pSource.GetTarget());
  copy->SetPatternType(pSource.GetPatternType());
  const std::string text = pSource.GetPattern();
  if (!text.empty())
    copy->SetPattern(text);
  return copy;
}
} // namespace

TWildcardPattern::TWildcardPattern(std::string_view pPattern, const TShellColumnId& pTarget,
                                   TPatternType pPatternType) {
  Init(pPattern, pTarget, pPatternType);
}

TWildcardPattern::TWildcardPattern(std::string_view pPattern, TPatternType pPatternType)
    : TWildcardPattern(pPattern, GuessTarget(pPattern), pPatternType) {}

bool TWildcardPattern::MatchesAll() const {
  if (TCustomPattern::MatchesAll())
    return true;
  TReadLock lock(fLock);
  return fPatternType == TPatternType::ptyInclude && fPattern == "*";
}

std::string TWildcardPattern::ToString() const {
  TReadLock lock(fLock);
  if (fPattern.find('*') != std::string::npos)
    return fPattern;
  if (fPatternTarget == Target(TPatternTarget::ptaFullPath) && TPath::IsRooted(fPattern))
    return fPattern + "*";
  return "*" + fPattern + "*";
}

std::shared_ptr<IPattern> TWildcardPattern::Clone() const {
  return CopyOf<TWildcardPattern>(*this);
}

TFileGroupPattern::TFileGroupPattern() {
  SetTarget(Target(TPatternTarget::ptaFileType));
}

TFileGroupPattern::TFileGroupPattern(std::string_view pGroupCaption, TPatternType pPatternType) {
  Init(pGroupCaption, Target(TPatternTarget::ptaFileType), pPatternType);
}

std::shared_ptr<IPattern> TFileGroupPattern::Clone() const {
  return CopyOf<TFileGroupPattern>(*this);
}

TExactPattern::TExactPattern(std::string_view pPattern, const TShellColumnId& pTarget,
                             TPatternType pPatternType) {
  Init(pPattern, pTarget, pPatternType);
}

TExactPattern::TExactPattern(std::string_view pPattern, TPatternType pPatternType)
    : TExactPattern(pPattern, GuessTarget(pPattern), pPatternType) {}

std::string TExactPattern::ToString() const {
  return QuoteString(GetPattern(), U'"');
}

std::shared_ptr<IPattern> TExactPattern::Clone() const {
  return CopyOf<TExactPattern>(*this);
}

TRegExPattern::TRegExPattern(std::string_view pPattern, const TShellColumnId& pTarget,
                             TPatternType pPatternType) {
  Init(pPattern, pTarget, pPatternType);
}

TRegExPattern::TRegExPattern(std::string_view pPattern, TPatternType pPatternType, bool pIgnoreCase)
    : TRegExPattern(pPattern, GuessTarget(pPattern), pPatternType) {
  SetCaseSensitive(!pIgnoreCase);
}

bool TRegExPattern::MatchesAll() const {
  if (TCustomPattern::MatchesAll())
    return true;
  const std::string text = GetPattern();
  return text == ".*" || text == ".*?";
}

std::string TRegExPattern::ToString() const {
  return "/" + GetPattern() + "/" + (GetCaseSensitive() ? "" : "i");
}

void TRegExPattern::Assign(const IPattern& pSource) {
  TCustomPattern::Assign(pSource);
  if (auto regex = dynamic_cast<const TRegExPattern*>(&pSource))
    SetCaseSensitive(regex->GetCaseSensitive());
}

std::shared_ptr<IPattern> TRegExPattern::Clone() const {
  auto copy = CopyOf<TRegExPattern>(*this);
  copy->SetCaseSensitive(GetCaseSensitive());
  return copy;
}

TShellColumnId TRegExPattern::GuessTarget(std::string_view pPattern) {
  return Target(pPattern.find("\\\\") != std::string_view::npos ? TPatternTarget::ptaFullPath
                                                                : TPatternTarget::ptaObjectName);
}

void TRegExPattern::WriteExtraProperties(IOptionsReaderWriter& pWriter) {
  pWriter.WriteBool("CaseSensitive", GetCaseSensitive());
}

void TRegExPattern::ReadExtraProperties(IOptionsReaderWriter& pReader) {
  bool caseSensitive = GetCaseSensitive();
  if (pReader.ReadBool("CaseSensitive", caseSensitive))
    SetCaseSensitive(caseSensitive);
}

std::shared_ptr<IPattern> CreatePatternByClassName(std::string_view pClassName) {
  if (SameText(pClassName, "TWildcardPattern"))
    return std::make_shared<TWildcardPattern>();
  if (SameText(pClassName, "TRegExPattern"))
    return std::make_shared<TRegExPattern>();
  if (SameText(pClassName, "TExactPattern"))
    return std::make_shared<TExactPattern>();
  if (SameText(pClassName, "TFileGroupPattern"))
    return std::make_shared<TFileGroupPattern>();
  return nullptr;
}

// --- TPatternsToStringRepresentationOptions -----------------------------------

TPatternsToStringRepresentationOptions TPatternsToStringRepresentationOptions::Create(
    bool pActivePatternsOnly, TPatternTypes pIncludedPatternTypes,
    std::vector<TShellColumnId> pIncludedPatternTargets, std::string pDelimiter,
    bool pAddUncheckedPrefixForInactivePatterns) {
  TPatternsToStringRepresentationOptions options;
  options.fActivePatternsOnly = pActivePatternsOnly;
  options.fIncludedPatternTypes = pIncludedPatternTypes;
  options.fIncludedPatternTargets = std::move(pIncludedPatternTargets);
  options.fDelimiter = std::move(pDelimiter);
  options.fAddUncheckedPrefixForInactivePatterns = pAddUncheckedPrefixForInactivePatterns;
  return options;
}

// --- TPatternList -------------------------------------------------------------

TPatternList::TPatternList() : TPatternList(false, TPatternType::ptyInclude, false) {}

TPatternList::TPatternList(bool pEmptyPatternListMatchesAll, TPatternType pDefaultPatternType,
                           bool pAutoSort)
    : fAutoSort(pAutoSort), fMatchesAll(pEmptyPatternListMatchesAll),
      fEmptyPatternListMatchesAll(pEmptyPatternListMatchesAll),
      fDefaultPatternType(pDefaultPatternType) {}

int TPatternList::PatternCost(const IPattern& pPattern) {
  static constexpr int kClassCost[] = {4, 6, 2}; // wildcard, regular expression, exact
  const int classCost = kClassCost[static_cast<size_t>(pPattern.PatternClass()) % 3];
  const int typeCost = pPattern.GetPatternType() == TPatternType::ptyInclude ? 2 : 6;
  return TargetCost(pPattern.GetTarget()) + classCost + typeCost;
}

void TPatternList::SortLocked() {
  std::stable_sort(fList.begin(), fList.end(), [](const auto& pLeft, const auto& pRight) {
    return PatternCost(*pLeft) < PatternCost(*pRight);
  });
}

void TPatternList::AppendLocked(std::shared_ptr<IPattern> pPattern) {
  fList.push_back(std::move(pPattern));
  if (fAutoSort)
    SortLocked();
}

void TPatternList::RecomputeMatchesAll() {
  if (fUpdateCount.load() > 0)
    return;
  std::lock_guard recompute(fRecomputeLock);
  const std::vector<std::shared_ptr<IPattern>> patterns = ToArray();
  bool matchesAll = fEmptyPatternListMatchesAll.load();
  for (const auto& pattern : patterns) {
    if (!pattern->GetActive())
      continue;
    if (pattern->MatchesAll()) {
      matchesAll = std::none_of(patterns.begin(), patterns.end(), [](const auto& pOther) {
        return pOther->GetActive() && pOther->GetPatternType() == TPatternType::ptyExclude;
      });
      break;
    }
    matchesAll = false;
  }
  fMatchesAll.store(matchesAll);
}

void TPatternList::BeginUpdate() {
  ++fUpdateCount;
}

void TPatternList::EndUpdate() {
  if (--fUpdateCount == 0)
    RecomputeMatchesAll();
}

namespace {
/// Begin/EndUpdate of a list for one scope.
class TUpdateScope {
public:
  explicit TUpdateScope(TPatternList& pList) : fList(pList) { fList.BeginUpdate(); }
  ~TUpdateScope() { fList.EndUpdate(); }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;

private:
  TPatternList& fList;
};
} // namespace

std::shared_ptr<IEnumerator<std::shared_ptr<IPattern>>> TPatternList::GetEnumerator() {
  return TDeletionSafeEnumerator<std::shared_ptr<IPattern>>::Create(ToArray());
}

std::vector<std::shared_ptr<IPattern>> TPatternList::ToArray() const {
  TReadLock lock(fLock);
  return fList;
}

bool TPatternList::Matches(std::string_view) {
  RaiseMatchingNotThere("IPatterns.Matches");
}

bool TPatternList::Matches(const std::shared_ptr<IHierarchicalBase>&, bool) {
  RaiseMatchingNotThere("IPatterns.Matches");
}

std::shared_ptr<IPattern>
TPatternList::GetMatchingPattern(const std::shared_ptr<IHierarchicalBase>&) {
  RaiseMatchingNotThere("IPatterns.GetMatchingPattern");
}

bool TPatternList::StopTraversing(const std::shared_ptr<IHierarchicalBase>&) {
  RaiseMatchingNotThere("IPatterns.StopTraversing");
}

std::shared_ptr<IExpression> TPatternList::ToExpression() const {
  throw ENotImplemented(
      "IPatterns.ToExpression: the expression tree comes with the search engine and is not "
      "available yet");
}

bool TPatternList::MatchesAll() const {
  return fMatchesAll.load();
}

void TPatternList::Add(const std::shared_ptr<IPattern>& pPattern) {
  if (!pPattern)
    throw EArgumentNilException("pPattern");
  {
    TWriteLock lock(fLock);
    auto present = std::find_if(fList.begin(), fList.end(), [&](const auto& pPresent) {
      return pPresent->Equals(pPattern.get(), false);
    });
    if (present != fList.end()) {
      if (!pPattern->GetActive() || (*present)->GetActive())
        return;
      (*present)->SetActive(true);
    } else {
      AppendLocked(pPattern);
    }
  }
  RecomputeMatchesAll();
}

void TPatternList::Add(std::string_view pPattern, const TShellColumnId& pPatternTarget,
                       TPatternType pPatternType, TPatternClass pPatternClass) {
  switch (pPatternClass) {
  case TPatternClass::pcWildcard:
    return Add(std::make_shared<TWildcardPattern>(pPattern, pPatternTarget, pPatternType));
  case TPatternClass::pcRegEx:
    return Add(std::make_shared<TRegExPattern>(pPattern, pPatternTarget, pPatternType));
  case TPatternClass::pcExact:
    return Add(std::make_shared<TExactPattern>(pPattern, pPatternTarget, pPatternType));
  }
  throw UnknownEnum(pPatternClass);
}

void TPatternList::Add(std::string_view pPattern, TPatternType pPatternType) {
  std::string_view text = Trim(pPattern);
  if (text.empty())
    throw EInvalidArgumentValue("pPattern", "", "");
  bool active = true;
  if (StartsWithText(text, "<||")) {
    text.remove_prefix(3);
    active = false;
  }
  TPatternType type = pPatternType;
  if (StartsWithText(text, "(+)")) {
    text.remove_prefix(3);
    type = TPatternType::ptyInclude;
  } else if (StartsWithText(text, "(-)")) {
    text.remove_prefix(3);
    type = TPatternType::ptyExclude;
  }
  std::shared_ptr<IPattern> pattern;
  if (text.starts_with('/') && (text.ends_with('/') || EndsWithText(text, "/i"))) {
    const bool ignoreCase = text.size() >= 2 && EndsWithText(text, "/i");
    std::string_view body = text.substr(1);
    if (EndsWithText(body, "/i"))
      body.remove_suffix(2);
    if (body.ends_with('/'))
      body.remove_suffix(1);
    pattern = std::make_shared<TRegExPattern>(body, type, ignoreCase);
  } else if (IsEnclosedIn(text, "\"")) {
    pattern = std::make_shared<TExactPattern>(text.substr(1, text.size() - 2), type);
  } else {
    pattern = std::make_shared<TWildcardPattern>(text, type);
  }
  pattern->SetActive(active);
  Add(pattern);
}

void TPatternList::AddStrings(std::string_view pStrings, TPatternType pPatternType) {
  AddStrings(SplitPatternText(pStrings), pPatternType);
}

void TPatternList::AddStrings(const std::vector<std::string>& pStrings, TPatternType pPatternType) {
  TUpdateScope update(*this);
  for (const std::string& line : pStrings)
    if (!Trim(line).empty())
      Add(line, pPatternType);
}

void TPatternList::AssignStrings(const std::vector<std::string>& pStrings) {
  TUpdateScope update(*this);
  Clear();
  AddStrings(pStrings, fDefaultPatternType);
}

void TPatternList::Assign(const std::shared_ptr<IPatterns>& pSource, bool pActiveOnly) {
  if (pSource.get() == this)
    return;
  TUpdateScope update(*this);
  Clear();
  if (auto list = std::dynamic_pointer_cast<TPatternList>(pSource)) {
    SetEmptyPatternListMatchesAll(list->GetEmptyPatternListMatchesAll());
    SetAutoSort(list->GetAutoSort());
  }
  AddRange(pSource, pActiveOnly);
}

void TPatternList::AddRange(const std::shared_ptr<IPatterns>& pSource, bool pActiveOnly) {
  if (!pSource)
    return;
  // Copies, so that changing a pattern of one list (a saved search, the
  // settings' filter) never changes another list behind its back.
  std::vector<std::shared_ptr<IPattern>> copies;
  for (const auto& pattern : pSource->ToArray())
    if (!pActiveOnly || pattern->GetActive())
      copies.push_back(pattern->Clone());
  TUpdateScope update(*this);
  TWriteLock lock(fLock);
  for (auto& copy : copies)
    fList.push_back(std::move(copy));
  if (fAutoSort)
    SortLocked();
}

void TPatternList::Clear() {
  std::vector<std::shared_ptr<IPattern>> removed; // released after the lock
  {
    TWriteLock lock(fLock);
    removed.swap(fList);
  }
  RecomputeMatchesAll();
}

bool TPatternList::Remove(const IPattern& pPattern) {
  std::shared_ptr<IPattern> removed;
  {
    TWriteLock lock(fLock);
    auto found = std::find_if(fList.begin(), fList.end(), [&](const auto& pPresent) {
      return pPresent->Equals(&pPattern, false);
    });
    if (found == fList.end())
      return false;
    removed = *found;
    fList.erase(found);
  }
  RecomputeMatchesAll();
  return true;
}

std::shared_ptr<IPattern> TPatternList::GetItem(int32_t pIndex) const {
  TReadLock lock(fLock);
  if (pIndex < 0 || static_cast<size_t>(pIndex) >= fList.size())
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(pIndex) + ")");
  return fList[static_cast<size_t>(pIndex)];
}

int32_t TPatternList::IndexOf(std::string_view pPattern) const {
  TReadLock lock(fLock);
  for (size_t i = 0; i < fList.size(); ++i)
    if (SameText(fList[i]->GetPattern(), pPattern))
      return static_cast<int32_t>(i);
  return -1;
}

bool TPatternList::ContainsPattern(const IPattern& pPattern, bool pConsiderActive) const {
  TReadLock lock(fLock);
  return std::any_of(fList.begin(), fList.end(), [&](const auto& pPresent) {
    return pPresent->Equals(&pPattern, pConsiderActive);
  });
}

bool TPatternList::Equal(const std::shared_ptr<IPatterns>& pPatterns, bool pActiveOnly) const {
  if (!pPatterns)
    return false;
  if (pPatterns.get() == this)
    return true;
  std::vector<std::shared_ptr<IPattern>> mine;
  for (const auto& pattern : ToArray())
    if (!pActiveOnly || pattern->GetActive())
      mine.push_back(pattern);
  std::vector<std::shared_ptr<IPattern>> theirs;
  for (const auto& pattern : pPatterns->ToArray())
    if (!pActiveOnly || pattern->GetActive())
      theirs.push_back(pattern);
  if (mine.size() != theirs.size())
    return false;
  // Each of their patterns takes one of ours, so a list holding one pattern
  // twice is not equal to a list holding it and another.
  for (const auto& pattern : theirs) {
    auto match = std::find_if(mine.begin(), mine.end(), [&](const auto& pMine) {
      return pMine && pMine->Equals(pattern.get(), true);
    });
    if (match == mine.end())
      return false;
    match->reset();
  }
  return true;
}

bool TPatternList::Contains(const std::vector<TShellColumnId>& pPatternTargets,
                            TPatternTypes pPatternTypes) const {
  for (const auto& pattern : ToArray())
    if (pattern->GetActive() && TargetIn(pPatternTargets, pattern->GetTarget()) &&
        TypeIn(pPatternTypes, pattern->GetPatternType()))
      return true;
  return false;
}

void TPatternList::Activate(const std::vector<TShellColumnId>& pPatternTargets,
                            TPatternTypes pPatternTypes, bool pActivate) {
  if (pPatternTargets.empty() || pPatternTypes.Empty())
    return;
  bool touched = false;
  for (const auto& pattern : ToArray())
    if (TargetIn(pPatternTargets, pattern->GetTarget()) &&
        pPatternTypes.Contains(pattern->GetPatternType())) {
      pattern->SetActive(pActivate);
      touched = true;
    }
  if (touched)
    RecomputeMatchesAll();
}

int32_t TPatternList::Count(bool pActiveOnly) const {
  TReadLock lock(fLock);
  if (!pActiveOnly)
    return static_cast<int32_t>(fList.size());
  return static_cast<int32_t>(
      std::count_if(fList.begin(), fList.end(), [](const auto& p) { return p->GetActive(); }));
}

void TPatternList::SetEmptyPatternListMatchesAll(bool pValue) {
  fEmptyPatternListMatchesAll.store(pValue);
  RecomputeMatchesAll();
}

bool TPatternList::GetAutoSort() const {
  TReadLock lock(fLock);
  return fAutoSort;
}

void TPatternList::SetAutoSort(bool pValue) {
  TWriteLock lock(fLock);
  if (pValue && !fAutoSort)
    SortLocked();
  fAutoSort = pValue;
}

std::string TPatternList::ToString(const TPatternsToStringRepresentationOptions& pOptions) const {
  const TPatternTypes onlyInclude{TPatternType::ptyInclude};
  const TPatternTypes onlyExclude{TPatternType::ptyExclude};
  const bool withTypePrefix = !(pOptions.fIncludedPatternTypes == onlyInclude ||
                                pOptions.fIncludedPatternTypes == onlyExclude);
  std::string text;
  for (const auto& pattern : ToArray()) {
    const bool active = pattern->GetActive();
    if (pOptions.fActivePatternsOnly && !active)
      continue;
    if (!TargetIn(pOptions.fIncludedPatternTargets, pattern->GetTarget()) ||
        !TypeIn(pOptions.fIncludedPatternTypes, pattern->GetPatternType()))
      continue;
    if (pOptions.fAddUncheckedPrefixForInactivePatterns && !active)
      text += "<||";
    if (withTypePrefix)
      text += pattern->GetPatternType() == TPatternType::ptyExclude ? "(-)" : "(+)";
    text += pattern->ToString();
    text += pOptions.fDelimiter;
  }
  if (!pOptions.fDelimiter.empty() && EndsWithText(text, pOptions.fDelimiter))
    text.resize(text.size() - pOptions.fDelimiter.size());
  return text;
}

std::string TPatternList::ToString(std::string_view pDelimiter) const {
  return ToString(
      TPatternsToStringRepresentationOptions::Create(true, {}, {}, std::string(pDelimiter), false));
}

void TPatternList::WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) {
  const std::vector<std::shared_ptr<IPattern>> patterns = ToArray();
  WriteItemSections(
      pWriter, pPrefix, ClassName(), patterns,
      [&](const std::shared_ptr<IPattern>& pPattern) { pPattern->WriteProperties(pWriter, {}); });
}

bool TPatternList::ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) {
  TSectionScope scope(pReader);
  if (!scope.Enter(pPrefix, TCreationOption::coNever))
    return false;
  TUpdateScope update(*this);
  Clear();
  const std::string type = pReader.ReadObjectType();
  if (SameText(type, "TPatterns") || SameText(type, "TPathPatterns") ||
      SameText(type, "TStringList")) {
    // The older form: one line per pattern in the list's default type.
    std::vector<std::string> lines;
    const bool read = pReader.ReadStrings({}, lines);
    for (const std::string& line : lines) {
      if (line == "ClassName" || line == "EmptyPatternsMatchAll" || Trim(line).empty())
        continue;
      try {
        Add(line, fDefaultPatternType);
      } catch (const EInvalidArgumentValue& error) {
        ReportConvertError(pReader, "Item", error.what());
      }
    }
    return read;
  }
  bool any = false;
  if (pReader.MoveToFirstChild()) {
    scope.Adopt();
    do {
      if (!pReader.ReadCurrentName().starts_with("Item"))
        continue;
      const std::string patternClass = pReader.ReadObjectType();
      std::shared_ptr<IPattern> pattern = CreatePatternByClassName(patternClass);
      if (!pattern) {
        ReportConvertError(pReader, "Item", "'" + patternClass + "' is no known pattern class");
        continue;
      }
      if (pattern->ReadProperties(pReader, {})) {
        Add(pattern);
        any = true;
      }
    } while (pReader.MoveToNextSibling());
  }
  return any;
}

// --- Content-search expressions -----------------------------------------------

std::shared_ptr<IContentExpressionFactory> GetContentExpressionFactory() {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  if (!container.IsRegistered<IContentExpressionFactory>())
    return nullptr;
  return container.Resolve<IContentExpressionFactory>();
}

void RegisterPatternListClasses() {
  TSerializableClassRegistry::Register<TPatternList>("TPatternList");
  TSerializableClassRegistry::Register<TExcludePatternList>("TExcludePatternList");
  TSerializableClassRegistry::Register<TWildcardPattern>("TWildcardPattern");
  TSerializableClassRegistry::Register<TRegExPattern>("TRegExPattern");
  TSerializableClassRegistry::Register<TExactPattern>("TExactPattern");
  TSerializableClassRegistry::Register<TFileGroupPattern>("TFileGroupPattern");
}

} // namespace norvane
