// Patterns and pattern lists (see PatternLists.h).
#include "settings/PatternLists.h"

#include "concurrency/GenericsSerializable.h"
#include "foundation/Exceptions.h"
#include "foundation/IODirectory.h"
#include "foundation/IOFiles.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "foundation/SecurityUser.h"
#include "foundation/StringUtils.h"
#include "foundation/SysUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"
#include "settings/FileTypeGroups.h"
#include "settings/OptionsReaderWriter.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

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

// --- Services -----------------------------------------------------------------

namespace {
std::atomic<IPatternServices*> gPatternServices{nullptr};
std::mutex gPatternServicesLock;
/// Every installed service object, kept so that a pointer read without a
/// lock never dangles. Guarded by gPatternServicesLock.
std::vector<std::shared_ptr<IPatternServices>>& InstalledServices() {
  static std::vector<std::shared_ptr<IPatternServices>> installed;
  return installed;
}

IPatternServices& RequireServices(std::string_view pOperation) {
  IPatternServices* services = gPatternServices.load(std::memory_order_acquire);
  if (!services)
    throw ENotImplemented(std::string(pOperation) +
                          ": items and expressions need the search engine, which is not there");
  return *services;
}

TPatternTargetKind KindOf(const TShellColumnId& pTarget) {
  for (size_t i = 0; i < kTargets.size(); ++i)
    if (kTargets[i].Column == pTarget)
      return static_cast<TPatternTargetKind>(i);
  return TPatternTargetKind::tkOther;
}

bool IsPathLike(const TShellColumnId& pTarget) {
  return pTarget == MetaDataColumn(kDisplayPath) ||
         pTarget == MetaDataColumn(kDisplayPathWithoutName) ||
         pTarget == MetaDataColumn(kFullPath) || pTarget == MetaDataColumn(kPathWithoutName);
}

bool IsDelimiter(char pChar) {
  return pChar == '/' || pChar == '\\';
}

std::string_view WithoutTrailingDelimiter(std::string_view pPath) {
  while (pPath.size() > 1 && IsDelimiter(pPath.back()))
    pPath.remove_suffix(1);
  return pPath;
}

std::string_view LastComponent(std::string_view pPath) {
  pPath = WithoutTrailingDelimiter(pPath);
  // A plain loop: find_last_of with a set calls memchr per character.
  size_t at = pPath.size();
  while (at > 0 && !IsDelimiter(pPath[at - 1]))
    --at;
  return pPath.substr(at);
}

/// Whole-text wildcard test of one mask (PathMatchSpec with one mask).
bool MatchesOneMask(std::string_view pText, std::string_view pMask) {
  return TFileMask(pMask, TFileMaskRules{false, true}).Matches(pText);
}

/// The terms of a content pattern: "{a;b}" gives "a" and "b" (empty parts
/// kept), any other text is one term.
std::vector<std::string> ContentTerms(const std::string& pText) {
  if (pText.size() >= 2 && pText.front() == '{' && pText.back() == '}' &&
      pText.find(';') != std::string::npos) {
    std::vector<std::string> terms;
    const std::string_view inner = std::string_view(pText).substr(1, pText.size() - 2);
    size_t start = 0;
    while (true) {
      const size_t end = inner.find(';', start);
      terms.emplace_back(inner.substr(start, end == std::string_view::npos ? end : end - start));
      if (end == std::string_view::npos)
        break;
      start = end + 1;
    }
    return terms;
  }
  return {pText};
}

bool IsBlankOrControl(char pChar) {
  return static_cast<unsigned char>(pChar) <= ' ';
}
} // namespace

void SetPatternServices(std::shared_ptr<IPatternServices> pServices) {
  std::lock_guard lock(gPatternServicesLock);
  IPatternServices* raw = pServices.get();
  if (pServices)
    InstalledServices().push_back(std::move(pServices));
  gPatternServices.store(raw, std::memory_order_release);
}

IPatternServices* GetPatternServices() noexcept {
  return gPatternServices.load(std::memory_order_acquire);
}

// --- TCustomPattern -----------------------------------------------------------

TCustomPattern::TCustomPattern()
    : fPatternTarget(Target(TPatternTarget::ptaObjectName)),
      fCancellationToken(std::make_shared<TCancellationToken>()) {}

TCustomPattern::~TCustomPattern() {
  delete fPrepared.load();
}

void TCustomPattern::PrepareCommon(TPreparedPattern& pPrepared, const std::string& pText,
                                   const TShellColumnId& pTarget, TPatternType pType) {
  pPrepared.Text = pText;
  pPrepared.Target = pTarget;
  pPrepared.PatternType = pType;
  pPrepared.Kind = KindOf(pTarget);
  pPrepared.PathLike = IsPathLike(pTarget);
  pPrepared.Converted = pText;
  if (pPrepared.Kind == TPatternTargetKind::tkFileContent ||
      pPrepared.Kind == TPatternTargetKind::tkFileContentCaseInsensitive)
    pPrepared.ContentTerms = ContentTerms(pText);
  pPrepared.OwnerIsSid = pPrepared.Kind == TPatternTargetKind::tkOwner && IsSidText(pText);
  using K = TPatternTargetKind;
  pPrepared.GroupKey = pPrepared.Kind == K::tkFileName || pPrepared.Kind == K::tkFullPath ||
                               pPrepared.Kind == K::tkParentFolderName ||
                               pPrepared.Kind == K::tkAnyParentFolderName ||
                               pPrepared.Kind == K::tkFolderName ||
                               pPrepared.Kind == K::tkObjectName
                           ? Target(TPatternTarget::ptaFileName)
                           : pTarget;
}

void TCustomPattern::UpdateMembers(bool pFromSetPattern, bool pOnlyWhenChanged) {
  std::string text;
  TShellColumnId target;
  TPatternType type;
  {
    TReadLock lock(fLock);
    text = fPattern;
    target = fPatternTarget;
    type = fPatternType;
  }
  std::unique_ptr<TPreparedPattern> prepared = Prepare(text, target, type, pFromSetPattern);
  std::lock_guard retire(fRetireLock);
  if (pOnlyWhenChanged) {
    const TPreparedPattern* current = fPrepared.load(std::memory_order_acquire);
    if (current && current->Converted == prepared->Converted)
      return;
  }
  const TPreparedPattern* previous =
      fPrepared.exchange(prepared.release(), std::memory_order_acq_rel);
  if (previous)
    fRetired.emplace_back(previous);
}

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

std::string TCustomPattern::GetConvertedPattern() const {
  return Prepared().Converted;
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

bool TCustomPattern::MatchesString(std::string_view pString) const {
  return MatchesPrepared(Prepared(), pString);
}

bool TCustomPattern::MatchesAnyParentFolderPrepared(const TPreparedPattern& pPrepared,
                                                    std::string_view pPath) const {
  // The names of the folders above the last component, read in place;
  // drive names ("C:") and scheme parts are no folder names.
  std::string_view folder = WithoutTrailingDelimiter(pPath);
  const size_t last = folder.find_last_of("/\\");
  if (last == std::string_view::npos)
    return false;
  folder = folder.substr(0, last);
  size_t start = 0;
  while (start <= folder.size()) {
    size_t end = folder.find_first_of("/\\", start);
    if (end == std::string_view::npos)
      end = folder.size();
    const std::string_view name = folder.substr(start, end - start);
    if (!name.empty() && name.find(':') == std::string_view::npos &&
        MatchesPrepared(pPrepared, name))
      return true;
    start = end + 1;
  }
  return false;
}

bool TCustomPattern::MatchesAnyParentFolder(std::string_view pPath) const {
  return MatchesAnyParentFolderPrepared(Prepared(), pPath);
}

bool TCustomPattern::ContentMatches(std::string_view pPath) const {
  const TPreparedPattern& prepared = Prepared();
  return RequireServices("IPattern.Matches (file content)")
      .FileContains(pPath, prepared.ContentTerms,
                    prepared.Kind == TPatternTargetKind::tkFileContent, fCancellationToken);
}

bool TCustomPattern::Matches(std::string_view pPath, bool pConsiderPatternType) const {
  const TPreparedPattern& prepared = Prepared();
  bool raw = false;
  if (!pPath.empty()) {
    using K = TPatternTargetKind;
    switch (prepared.Kind) {
    case K::tkObjectName:
      raw = MatchesPrepared(prepared, LastComponent(pPath));
      break;
    case K::tkFileName:
      raw = !DirectoryExistsNT(pPath) && MatchesPrepared(prepared, LastComponent(pPath));
      break;
    case K::tkFolderName:
      raw = DirectoryExistsNT(pPath) && MatchesPrepared(prepared, LastComponent(pPath));
      break;
    case K::tkFullPath:
      raw = MatchesPrepared(prepared, pPath);
      // A folder given with its trailing delimiter is the same folder.
      if (!raw && pPath.size() > 1 && IsDelimiter(pPath.back()))
        raw = MatchesPrepared(prepared, WithoutTrailingDelimiter(pPath));
      break;
    case K::tkOwner:
      raw = (FileExistsLongPath(pPath) || DirectoryExistsNT(pPath)) &&
            MatchesPrepared(prepared, GetFileOwnerText(pPath));
      break;
    case K::tkParentFolderName:
      raw = MatchesPrepared(prepared, TPath::GetParentFolderName(pPath));
      break;
    case K::tkAnyParentFolderName:
      raw = MatchesAnyParentFolderPrepared(prepared, pPath);
      break;
    case K::tkFileContent:
    case K::tkFileContentCaseInsensitive:
      raw = ContentMatches(pPath);
      break;
    case K::tkFileType:
      raw = MatchesPrepared(prepared, TPath::ExtractFileExtension(WithoutTrailingDelimiter(pPath)));
      break;
    case K::tkOther:
      throw UnknownEnumValue("TPatternTarget", prepared.Target.FormatId.ToString() + "," +
                                                   std::to_string(prepared.Target.PropertyId));
    }
  }
  return pConsiderPatternType && prepared.PatternType == TPatternType::ptyExclude ? !raw : raw;
}

bool TCustomPattern::Matches(IMetaDataFormatter& pItem, bool pConsiderPatternType) const {
  const bool raw = RequireServices("IPattern.Matches").MatchesItem(*this, pItem);
  return pConsiderPatternType && Prepared().PatternType == TPatternType::ptyExclude ? !raw : raw;
}

bool TCustomPattern::MatchesAll() const {
  return !GetActive();
}

bool TCustomPattern::FullPathCanBeReached(std::string_view pFullPath) const {
  const std::string& pattern = Prepared().Converted;
  if (!TPath::IsRooted(pattern))
    return true;
  if (TPath::IsSubPathOf(pFullPath, pattern))
    return true;
  const std::string head = pattern.substr(0, pattern.find('*'));
  if (StartsWithFolded(pFullPath, head))
    return true;
  const std::string fixed = pattern.substr(0, pattern.find_first_of("*?"));
  if (StartsWithFolded(pFullPath, fixed) &&
      MatchesOneMask(LastComponent(pFullPath), LastComponent(head)))
    return true;
  // As deep into the pattern as the folder is deep.
  const std::string_view folder = WithoutTrailingDelimiter(pFullPath);
  const size_t depth =
      static_cast<size_t>(std::count_if(folder.begin(), folder.end(), IsDelimiter));
  size_t cut = 0, seen = 0;
  for (; cut < pattern.size(); ++cut)
    if (IsDelimiter(pattern[cut]) && ++seen == depth + 1)
      break;
  return MatchesOneMask(folder, std::string_view(pattern).substr(0, cut));
}

std::shared_ptr<IExpression> TCustomPattern::ToExpression() const {
  return RequireServices("IPattern.ToExpression").ToExpression(*this);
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
  {
    TWriteLock lock(fLock);
    fPattern = std::string(pString);
  }
  UpdateMembers(true);
}

void TCustomPattern::SetTarget(const TShellColumnId& pValue) {
  {
    TWriteLock lock(fLock);
    fPatternTarget = pValue;
  }
  UpdateMembers();
}

void TCustomPattern::SetPatternType(TPatternType pValue) {
  if (static_cast<size_t>(pValue) >= kPatternTypeNames.size())
    throw UnknownEnum(pValue);
  {
    TWriteLock lock(fLock);
    fPatternType = pValue;
  }
  UpdateMembers();
}

void TCustomPattern::Init(std::string_view pPattern, const TShellColumnId& pTarget,
                          TPatternType pPatternType) {
  // The text is checked first, so a refused text changes nothing.
  if (pPattern.empty() && !AcceptsEmptyText())
    throw EInvalidArgumentValue("pString", pPattern, "Empty patterns are not allowed!");
  if (static_cast<size_t>(pPatternType) >= kPatternTypeNames.size())
    throw UnknownEnum(pPatternType);
  {
    TWriteLock lock(fLock);
    fPatternType = pPatternType;
    fPatternTarget = pTarget;
    fPattern = std::string(pPattern);
  }
  UpdateMembers(true);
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
  // The extra values (the case rule) first, so the text is prepared once
  // with them.
  ReadExtraProperties(pReader);
  try {
    Init(text, target, type);
  } catch (const EInvalidArgumentValue& error) {
    ReportConvertError(pReader, "Pattern", error.what());
    return false;
  }
  SetActive(active);
  return true;
}

void TCustomPattern::WriteToXML(TXMLFileStream& pXMLStream, std::string_view pName) {
  const TShellColumnId target = GetTarget();
  TXMLAttributes attributes;
  attributes.AddAttribute("Class", ClassName());
  attributes.AddAttribute("Text", GetPattern());
  attributes.AddAttribute("Active", GetActive() ? "-1" : "0");
  attributes.AddAttribute("Target_fmtid", target.FormatId.ToString());
  attributes.AddAttribute("Target_pid", std::to_string(target.PropertyId));
  attributes.AddAttribute("PatternType", std::to_string(static_cast<int>(GetPatternType())));
  pXMLStream.AddElement(pName, attributes);
}

namespace {
const std::string* FindAttribute(const TXMLSAXAttributes& pAttributes, std::string_view pName) {
  for (const auto& [name, value] : pAttributes)
    if (name == pName)
      return &value;
  return nullptr;
}

bool ParseUnsigned(std::string_view pText, uint32_t& pValue) {
  if (pText.empty())
    return false;
  uint64_t value = 0;
  for (char c : pText) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu)
      return false;
  }
  pValue = static_cast<uint32_t>(value);
  return true;
}

/// "0" false, other numbers and "True" true (any case); anything else
/// raises EConvertError as the platform's conversion does.
bool TextToFlag(const std::string& pText) {
  if (SameText(pText, "True"))
    return true;
  if (SameText(pText, "False"))
    return false;
  if (!pText.empty() && (pText.find_first_not_of("-0123456789") == std::string::npos))
    return pText.find_first_not_of("-0") != std::string::npos;
  throw EConvertError("'" + pText + "' is not a valid boolean value");
}
} // namespace

void TCustomPattern::ReadFromXML(const TXMLSAXAttributes& pAttributes) {
  const std::string* text = FindAttribute(pAttributes, "Text");
  TShellColumnId target = GetTarget();
  const std::string* formatId = FindAttribute(pAttributes, "Target_fmtid");
  const std::string* propertyId = FindAttribute(pAttributes, "Target_pid");
  uint32_t pid = 0;
  const std::optional<TGuid> guid = formatId ? TGuid::TryParse(*formatId) : std::nullopt;
  if (guid && propertyId && ParseUnsigned(*propertyId, pid)) {
    target = TShellColumnId{*guid, pid};
  } else if (const std::string* older = FindAttribute(pAttributes, "PatternTarget")) {
    uint32_t ordinal = 0;
    if (!ParseUnsigned(*older, ordinal) || ordinal >= kTargets.size())
      throw EConvertError("'" + *older + "' is not a valid TPatternTarget value");
    target = kTargets[ordinal].Column;
  }
  TPatternType type = GetPatternType();
  if (const std::string* stored = FindAttribute(pAttributes, "PatternType")) {
    uint32_t ordinal = 0;
    if (!ParseUnsigned(*stored, ordinal) || ordinal > 1)
      throw EConvertError("'" + *stored + "' is not a valid TPatternType value");
    type = static_cast<TPatternType>(ordinal);
  }
  const std::string* active = FindAttribute(pAttributes, "Active");
  const bool activeValue = active ? TextToFlag(*active) : GetActive();
  Init(text ? *text : std::string(), target, type);
  SetActive(activeValue);
}

std::shared_ptr<IPattern> TCustomPattern::CreateForXML(const TXMLSAXAttributes& pAttributes) {
  const std::string* className = FindAttribute(pAttributes, "Class");
  std::shared_ptr<IPattern> pattern =
      className ? CreatePatternByClassName(*className) : std::shared_ptr<IPattern>();
  if (!pattern)
    throw EUnknownValueException(fmt::format(
        "Class \"{}\" is no knonw class derived by TCustomPattern.", className ? *className : ""));
  std::dynamic_pointer_cast<TCustomPattern>(pattern)->ReadFromXML(pAttributes);
  return pattern;
}

// --- Pattern classes ----------------------------------------------------------

namespace {
/// A new pattern of class T with the values of pSource (also an empty text
/// that the class would not accept through SetPattern).
template <typename T> std::shared_ptr<T> CopyOf(const IPattern& pSource) {
  auto copy = std::make_shared<T>();
  copy->SetActive(pSource.GetActive());
  const std::string text = pSource.GetPattern();
  if (!text.empty())
    copy->Init(text, pSource.GetTarget(), pSource.GetPatternType());
  else {
    copy->SetTarget(pSource.GetTarget());
    copy->SetPatternType(pSource.GetPatternType());
  }
  return copy;
}

constexpr TFileMaskRules kMaskRules{true, true};          // multiple masks, blanks kept
constexpr TFileMaskRules kPlainRules{false, true, false}; // one mask, no shell tails
constexpr TFileMaskRules kLiteralRules{false, true, false, false};
} // namespace

TWildcardPattern::TWildcardPattern() {
  UpdateMembers();
}

TWildcardPattern::TWildcardPattern(std::string_view pPattern, const TShellColumnId& pTarget,
                                   TPatternType pPatternType) {
  Init(pPattern, pTarget, pPatternType);
}

TWildcardPattern::TWildcardPattern(std::string_view pPattern, TPatternType pPatternType)
    : TWildcardPattern(pPattern, GuessTarget(pPattern), pPatternType) {}

std::unique_ptr<TPreparedPattern> TWildcardPattern::Prepare(const std::string& pText,
                                                            const TShellColumnId& pTarget,
                                                            TPatternType pType,
                                                            bool pFromSetPattern) const {
  auto prepared = std::make_unique<TPrepared>();
  PrepareCommon(*prepared, pText, pTarget, pType);
  PrepareWildcard(*prepared, pFromSetPattern);
  return prepared;
}

void TWildcardPattern::PrepareWildcard(TPrepared& pPrepared, bool pFromSetPattern) {
  std::string text = pPrepared.Text;
  auto setMask = [&](std::string pConverted) {
    // SetPattern adjusts a trailing "*.*" so that it asks for a dot.
    if (pFromSetPattern)
      pConverted = AdjustWildcardMask(pConverted);
    pPrepared.Converted = pConverted;
    pPrepared.Matcher = TFileMask(pConverted, kMaskRules);
  };
  if (EndsWithText(text, "*.")) {
    pPrepared.Mode = TPrepared::TMode::mNoExtension;
    pPrepared.Converted = text;
    pPrepared.NoExtensionMask =
        TFileMask(std::string_view(text).substr(0, text.size() - 1), kMaskRules);
    return;
  }
  if (text.size() >= 3 && text.front() == '"' && text.back() == '"') {
    setMask(text.substr(1, text.size() - 2));
    return;
  }
  if (std::all_of(text.begin(), text.end(), IsBlankOrControl))
    text = "*" + text + "*";
  std::string converted;
  switch (pPrepared.Kind) {
  case TPatternTargetKind::tkFullPath: {
    converted = TSystem::ExpandEnvironmentStrings(text);
    if (!converted.starts_with('*') && !converted.starts_with('?')) {
      const bool rooted = TPath::IsRooted(converted);
      if (!converted.ends_with(';') && converted.find_first_of("*?") == std::string::npos)
        converted += '*';
      if (!rooted && !converted.starts_with(';') && !converted.starts_with('*'))
        converted = "*" + converted;
    }
    break;
  }
  case TPatternTargetKind::tkFileType:
    setMask(text);
    return;
  default:
    converted = TSystem::ExpandEnvironmentStrings(text);
    if (text.find_first_of("*?") == std::string::npos) {
      if (!text.starts_with(';'))
        converted = "*" + converted;
      if (!text.ends_with(';'))
        converted += '*';
    }
    break;
  }
  // Plain texts with stars only at the ends: a starts-with, ends-with or
  // contains test instead of the general matcher.
  if (converted.find(';') == std::string::npos) {
    std::string_view plain = converted;
    const bool leading = plain.starts_with('*');
    if (leading)
      plain.remove_prefix(1);
    const bool trailing = !plain.empty() && plain.ends_with('*');
    if (trailing)
      plain.remove_suffix(1);
    if (!plain.empty() && plain.find_first_of("*?") == std::string_view::npos &&
        (leading || trailing)) {
      pPrepared.Converted = std::string(plain);
      pPrepared.Matcher = TFileMask(converted, kPlainRules);
      return;
    }
  }
  setMask(converted);
}

bool TWildcardPattern::MatchesPrepared(const TPreparedPattern& pPrepared,
                                       std::string_view pString) const {
  const auto& prepared = static_cast<const TPrepared&>(pPrepared);
  if (prepared.Mode == TPrepared::TMode::mNoExtension) {
    if (pString.find('.') == std::string_view::npos)
      return prepared.NoExtensionMask.Matches(pString);
    if (pString.find_first_of("/\\") == std::string_view::npos)
      return false;
    if (prepared.Kind == TPatternTargetKind::tkFullPath &&
        !prepared.NoExtensionMask.Matches(pString))
      return false;
    const std::string_view last = LastComponent(pString);
    return !last.empty() && last.find('.') == std::string_view::npos;
  }
  if (prepared.Matcher.Matches(pString))
    return true;
  return prepared.PathLike && pString.size() > 1 && IsDelimiter(pString.back()) &&
         prepared.Matcher.Matches(pString.substr(0, pString.size() - 1));
}

bool TWildcardPattern::MatchesAll() const {
  if (TCustomPattern::MatchesAll())
    return true;
  const TPreparedPattern& prepared = Prepared();
  return prepared.PatternType == TPatternType::ptyInclude && prepared.Text == "*";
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

namespace {
/// The group of the caption in the settings' groups; null when there is no
/// such group. pGroupsKnown is false when there are no groups to ask (no
/// provider or no list yet).
std::shared_ptr<IFileTypeGroup> FindFileGroup(std::string_view pCaption, bool& pGroupsKnown) {
  pGroupsKnown = false;
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  if (!container.IsRegistered<IFileTypeGroupsProvider>())
    return nullptr;
  std::shared_ptr<IFileTypeGroupsProvider> provider = container.Resolve<IFileTypeGroupsProvider>();
  std::shared_ptr<IFileTypeGroups> groups = provider ? provider->GetFileTypes() : nullptr;
  pGroupsKnown = groups != nullptr;
  return groups ? groups->GetGroupByCaption(pCaption) : nullptr;
}
} // namespace

std::unique_ptr<TPreparedPattern> TFileGroupPattern::Prepare(const std::string& pText,
                                                             const TShellColumnId& pTarget,
                                                             TPatternType pType,
                                                             bool pFromSetPattern) const {
  auto prepared = std::make_unique<TPrepared>();
  PrepareCommon(*prepared, pText, pTarget, pType);
  PrepareWildcard(*prepared, pFromSetPattern);
  std::string message;
  std::shared_ptr<IFileTypeGroup> group;
  bool groupsKnown = false;
  try {
    group = pText.empty() ? nullptr : FindFileGroup(pText, groupsKnown);
  } catch (const std::exception& error) {
    message = error.what(); // the settings are not there: not valid, and said why
  }
  if (group) {
    // The group's masks, in its sorted order, are the mask list.
    prepared->Converted = group->GetPatterns().GetDelimitedText();
    prepared->Mode = TPrepared::TMode::mMask;
    prepared->Matcher = TFileMask(prepared->Converted, kMaskRules);
  } else if (message.empty()) {
    message = fmt::format(fmt::runtime(Translate("No file group found matching \"{}\"")), pText);
  }
  TWriteLock lock(fLock);
  fLastValidationErrorMessage = message;
  fGroupsKnown = groupsKnown;
  return prepared;
}

bool TFileGroupPattern::IsValid() {
  // The groups may have changed since the pattern was prepared.
  UpdateMembers(false, true);
  TReadLock lock(fLock);
  return fLastValidationErrorMessage.empty();
}

bool TFileGroupPattern::GroupsKnown() const {
  TReadLock lock(fLock);
  return fGroupsKnown;
}

std::string TFileGroupPattern::ErrorMessage() {
  TReadLock lock(fLock);
  return fLastValidationErrorMessage;
}

std::shared_ptr<IPattern> TFileGroupPattern::Clone() const {
  return CopyOf<TFileGroupPattern>(*this);
}

TExactPattern::TExactPattern() {
  UpdateMembers();
}

TExactPattern::TExactPattern(std::string_view pPattern, const TShellColumnId& pTarget,
                             TPatternType pPatternType) {
  Init(pPattern, pTarget, pPatternType);
}

TExactPattern::TExactPattern(std::string_view pPattern, TPatternType pPatternType)
    : TExactPattern(pPattern, GuessTarget(pPattern), pPatternType) {}

std::unique_ptr<TPreparedPattern> TExactPattern::Prepare(const std::string& pText,
                                                         const TShellColumnId& pTarget,
                                                         TPatternType pType, bool) const {
  auto prepared = std::make_unique<TPrepared>();
  PrepareCommon(*prepared, pText, pTarget, pType);
  const bool content = prepared->Kind == TPatternTargetKind::tkFileContent ||
                       prepared->Kind == TPatternTargetKind::tkFileContentCaseInsensitive;
  prepared->Converted = content ? pText : TSystem::ExpandEnvironmentStrings(pText);
  prepared->Matcher = TFileMask(prepared->Converted, kLiteralRules);
  return prepared;
}

bool TExactPattern::MatchesPrepared(const TPreparedPattern& pPrepared,
                                    std::string_view pString) const {
  const auto& prepared = static_cast<const TPrepared&>(pPrepared);
  if (prepared.Converted.empty())
    return pString.empty();
  if (prepared.Matcher.Matches(pString))
    return true;
  return prepared.PathLike && pString.size() > 1 && IsDelimiter(pString.back()) &&
         prepared.Matcher.Matches(pString.substr(0, pString.size() - 1));
}

bool TExactPattern::MatchesAnyParentFolderPrepared(const TPreparedPattern& pPrepared,
                                                   std::string_view pPath) const {
  // The folder part with its delimiter must hold the text as one whole
  // component.
  const std::string_view path = WithoutTrailingDelimiter(pPath);
  const size_t last = path.find_last_of("/\\");
  if (last == std::string_view::npos || pPrepared.Converted.empty())
    return false;
  const std::string folder = LowerCase(path.substr(0, last + 1));
  const std::string text = LowerCase(pPrepared.Converted);
  return folder.find("\\" + text + "\\") != std::string::npos ||
         folder.find("/" + text + "/") != std::string::npos;
}

std::string TExactPattern::ToString() const {
  return QuoteString(GetPattern(), U'"');
}

std::shared_ptr<IPattern> TExactPattern::Clone() const {
  return CopyOf<TExactPattern>(*this);
}

TLocationPattern::TLocationPattern() {
  SetTarget(Target(TPatternTarget::ptaFullPath));
}

TLocationPattern::TLocationPattern(std::string_view pLocation, TPatternType pPatternType) {
  Init(pLocation, Target(TPatternTarget::ptaFullPath), pPatternType);
}

std::unique_ptr<TPreparedPattern> TLocationPattern::Prepare(const std::string& pText,
                                                            const TShellColumnId& pTarget,
                                                            TPatternType pType, bool) const {
  // The text as written: a location expands no variables.
  auto prepared = std::make_unique<TPreparedPattern>();
  PrepareCommon(*prepared, pText, pTarget, pType);
  return prepared;
}

bool TLocationPattern::MatchesPrepared(const TPreparedPattern& pPrepared,
                                       std::string_view pString) const {
  return DepthBelowLocation(pString, pPrepared.Converted) > 0;
}

bool TLocationPattern::Equals(const IPattern* pPattern, bool pConsiderActive) const {
  if (!pPattern)
    return false;
  if (pPattern == this)
    return true;
  const std::string otherClass = pPattern->ClassName();
  const std::string otherText = pPattern->GetPattern();
  const TShellColumnId otherTarget = pPattern->GetTarget();
  const TPatternType otherType = pPattern->GetPatternType();
  if (otherClass != ClassName() || (pConsiderActive && pPattern->GetActive() != GetActive()))
    return false;
  TReadLock lock(fLock);
  return SamePath(fPattern, otherText) && fPatternType == otherType &&
         fPatternTarget == otherTarget;
}

bool TLocationPattern::FullPathCanBeReached(std::string_view pFullPath) const {
  const std::string& location = Prepared().Converted;
  return SamePath(pFullPath, location) || DepthBelowLocation(pFullPath, location) > 0 ||
         DepthBelowLocation(location, pFullPath) > 0;
}

std::shared_ptr<IPattern> TLocationPattern::Clone() const {
  return CopyOf<TLocationPattern>(*this);
}

TRegExPattern::TRegExPattern() {
  UpdateMembers();
}

TRegExPattern::TRegExPattern(std::string_view pPattern, const TShellColumnId& pTarget,
                             TPatternType pPatternType) {
  Init(pPattern, pTarget, pPatternType);
}

TRegExPattern::TRegExPattern(std::string_view pPattern, TPatternType pPatternType, bool pIgnoreCase)
    : TRegExPattern(pPattern, GuessTarget(pPattern), pPatternType) {
  SetCaseSensitive(!pIgnoreCase);
}

void TRegExPattern::SetCaseSensitive(bool pValue) {
  if (fCaseSensitive.exchange(pValue) != pValue)
    UpdateMembers();
}

std::unique_ptr<TPreparedPattern> TRegExPattern::Prepare(const std::string& pText,
                                                         const TShellColumnId& pTarget,
                                                         TPatternType pType, bool) const {
  auto prepared = std::make_unique<TPrepared>();
  PrepareCommon(*prepared, pText, pTarget, pType);
  if (pText.empty())
    return prepared; // nothing to compile yet: not valid, no message
  prepared->Matcher = TRegExMatcher::Compile(pText, !GetCaseSensitive(), prepared->ErrorMessage);
  // A trial run finds errors that only matching reports.
  if (prepared->Matcher &&
      prepared->Matcher->Search("test", &prepared->ErrorMessage) == TRegExResult::rrError)
    prepared->Matcher.reset();
  return prepared;
}

bool TRegExPattern::MatchesPrepared(const TPreparedPattern& pPrepared,
                                    std::string_view pString) const {
  const auto& prepared = static_cast<const TPrepared&>(pPrepared);
  // Limits hit and engine errors answer "no match"; the matcher counts them
  // for the caller (RegExFailuresOnThisThread).
  return prepared.Matcher && prepared.Matcher->Matches(pString);
}

bool TRegExPattern::IsValid() {
  return static_cast<const TPrepared&>(Prepared()).Matcher != nullptr;
}

std::string TRegExPattern::ErrorMessage() {
  return static_cast<const TPrepared&>(Prepared()).ErrorMessage;
}

bool TRegExPattern::MatchesAll() const {
  if (TCustomPattern::MatchesAll())
    return true;
  const std::string& text = Prepared().Text;
  return text == ".*" || text == ".*?";
}

std::string TRegExPattern::ToString() const {
  return "/" + GetPattern() + "/" + (GetCaseSensitive() ? "" : "i");
}

void TRegExPattern::Assign(const IPattern& pSource) {
  if (auto regex = dynamic_cast<const TRegExPattern*>(&pSource))
    fCaseSensitive.store(regex->GetCaseSensitive());
  TCustomPattern::Assign(pSource);
}

std::shared_ptr<IPattern> TRegExPattern::Clone() const {
  auto copy = std::make_shared<TRegExPattern>();
  copy->fCaseSensitive.store(GetCaseSensitive());
  copy->Assign(*this);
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
    fCaseSensitive.store(caseSensitive);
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
  if (SameText(pClassName, "TLocationPattern"))
    return std::make_shared<TLocationPattern>();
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
      fDefaultPatternType(pDefaultPatternType) {
  TWriteLock lock(fLock);
  PublishLocked();
}

TPatternList::~TPatternList() {
  delete fSnapshot.load();
}

int TPatternList::PatternCost(const IPattern& pPattern) {
  static constexpr int kClassCost[] = {4, 6, 2}; // wildcard, regular expression, exact
  const int classCost = kClassCost[static_cast<size_t>(pPattern.PatternClass()) % 3];
  const int typeCost = pPattern.GetPatternType() == TPatternType::ptyInclude ? 2 : 6;
  return TargetCost(pPattern.GetTarget()) + classCost + typeCost;
}

void TPatternList::SortLocked() {
  // Stable, by cost and then by group, so that patterns of equal cost keep
  // a fixed order.
  auto less = [](const TShellColumnId& pLeft, const TShellColumnId& pRight) {
    const std::string left = pLeft.FormatId.ToString();
    const std::string right = pRight.FormatId.ToString();
    return left != right ? left < right : pLeft.PropertyId < pRight.PropertyId;
  };
  std::stable_sort(fList.begin(), fList.end(), [&](const auto& pLeft, const auto& pRight) {
    const int leftCost = PatternCost(*pLeft);
    const int rightCost = PatternCost(*pRight);
    if (leftCost != rightCost)
      return leftCost < rightCost;
    return less(GroupKey(pLeft->GetTarget()), GroupKey(pRight->GetTarget()));
  });
}

void TPatternList::AppendLocked(std::shared_ptr<IPattern> pPattern) {
  fList.push_back(std::move(pPattern));
  if (fAutoSort)
    SortLocked();
  PublishLocked();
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

TShellColumnId TPatternList::GroupKey(const TShellColumnId& pTarget) {
  using T = TPatternTarget;
  for (T named : {T::ptaFileName, T::ptaFullPath, T::ptaParentFolderName, T::ptaAnyParentFolderName,
                  T::ptaFolderName, T::ptaObjectName})
    if (pTarget == Target(named))
      return Target(T::ptaFileName);
  return pTarget;
}

void TPatternList::PublishLocked() {
  auto snapshot = std::make_unique<TSnapshot>();
  snapshot->Patterns = fList;
  snapshot->Custom.reserve(fList.size());
  for (const auto& pattern : fList)
    snapshot->Custom.push_back(dynamic_cast<const TCustomPattern*>(pattern.get()));
  const TSnapshot* previous = fSnapshot.exchange(snapshot.release(), std::memory_order_seq_cst);
  if (previous)
    fRetired.emplace_back(previous);
  // A walk counts itself before it reads the snapshot: when none is
  // counted now, every later walk reads the new snapshot, and the old ones
  // can go.
  if (fWalkers.load(std::memory_order_seq_cst) == 0)
    fRetired.clear();
}

namespace {
/// The group keys met during one walk, and whether each matched. Up to 4
/// groups live on the stack; more go to the heap.
class TGroupTally {
public:
  void Seen(const TShellColumnId& pKey, bool pMatched) {
    for (size_t i = 0; i < fCount; ++i)
      if (fKeys[i] == pKey) {
        fMatched[i] = fMatched[i] || pMatched;
        return;
      }
    if (fCount < kInline) {
      fKeys[fCount] = pKey;
      fMatched[fCount++] = pMatched;
      return;
    }
    for (auto& [key, matched] : fMore)
      if (key == pKey) {
        matched = matched || pMatched;
        return;
      }
    fMore.emplace_back(pKey, pMatched);
  }
  /// The group has an include pattern that matched.
  bool Matched(const TShellColumnId& pKey) const {
    for (size_t i = 0; i < fCount; ++i)
      if (fKeys[i] == pKey)
        return fMatched[i];
    for (const auto& [key, matched] : fMore)
      if (key == pKey)
        return matched;
    return false;
  }
  bool AllMatched() const {
    for (size_t i = 0; i < fCount; ++i)
      if (!fMatched[i])
        return false;
    for (const auto& entry : fMore)
      if (!entry.second)
        return false;
    return true;
  }

private:
  static constexpr size_t kInline = 4;
  std::array<TShellColumnId, kInline> fKeys{};
  std::array<bool, kInline> fMatched{};
  size_t fCount = 0;
  std::vector<std::pair<TShellColumnId, bool>> fMore;
};

struct TPatternFacts {
  bool Active;
  TPatternType Type;
  TShellColumnId Target;
  TShellColumnId GroupKey;
};

TPatternFacts FactsOf(const IPattern& pPattern, const TCustomPattern* pCustom) {
  if (pCustom) {
    const TPreparedPattern& prepared = pCustom->Prepared();
    return {pCustom->GetActive(), prepared.PatternType, prepared.Target, prepared.GroupKey};
  }
  const TShellColumnId target = pPattern.GetTarget();
  return {pPattern.GetActive(), pPattern.GetPatternType(), target, TPatternList::GroupKey(target)};
}

/// Whether a matching exclude pattern of this target removes the item: a
/// file-only target (extension, group, content, other columns, file name)
/// never removes a folder, a folder-name target never removes a file.
bool ExcludeRejects(const TShellColumnId& pTarget, bool pIsFolder) {
  using T = TPatternTarget;
  for (T always : {T::ptaObjectName, T::ptaFullPath, T::ptaOwner, T::ptaParentFolderName,
                   T::ptaAnyParentFolderName})
    if (pTarget == Target(always))
      return true;
  if (pTarget == Target(T::ptaFolderName))
    return pIsFolder;
  return !pIsFolder;
}
} // namespace

TPatternList::TWalk::TWalk(const TPatternList& pList) : fList(pList) {
  fList.fWalkers.fetch_add(1, std::memory_order_seq_cst);
}

TPatternList::TWalk::~TWalk() {
  fList.fWalkers.fetch_sub(1, std::memory_order_release);
}

const TPatternList::TSnapshot& TPatternList::TWalk::Snapshot() const noexcept {
  return *fList.fSnapshot.load(std::memory_order_seq_cst);
}

bool TPatternList::RawMatches(const TSnapshot& pSnapshot, size_t pIndex, std::string_view pPath) {
  return pSnapshot.Patterns[pIndex]->Matches(pPath, false);
}

bool TPatternList::RawMatches(const TSnapshot& pSnapshot, size_t pIndex,
                              IMetaDataFormatter& pItem) {
  return pSnapshot.Patterns[pIndex]->Matches(pItem, false);
}

bool TPatternList::Matches(std::string_view pPath) {
  if (fMatchesAll.load(std::memory_order_relaxed))
    return true;
  const TWalk walk(*this);
  const TSnapshot& snapshot = walk.Snapshot();
  const bool emptyMatchesAll = fEmptyPatternListMatchesAll.load(std::memory_order_relaxed);
  TGroupTally groups;
  bool anyActive = false;
  for (size_t i = 0; i < snapshot.Patterns.size(); ++i) {
    const TPatternFacts facts = FactsOf(*snapshot.Patterns[i], snapshot.Custom[i]);
    if (!facts.Active)
      continue;
    anyActive = true;
    if (facts.Type == TPatternType::ptyExclude) {
      if (RawMatches(snapshot, i, pPath))
        return false;
      continue;
    }
    const TShellColumnId& key = facts.GroupKey;
    // One matching include pattern is enough for its group.
    if (groups.Matched(key))
      continue;
    groups.Seen(key, RawMatches(snapshot, i, pPath));
  }
  if (!anyActive)
    return emptyMatchesAll;
  return groups.AllMatched();
}

bool TPatternList::Matches(const std::shared_ptr<IHierarchicalBase>& pEnumerator,
                           bool pTraversingFullHierarchy) {
  if (fMatchesAll.load(std::memory_order_relaxed))
    return true;
  if (!pEnumerator)
    return false;
  IPatternServices& services = RequireServices("IPatterns.Matches");
  IMetaDataFormatter& item = services.AsFormatter(*pEnumerator);
  const TWalk walk(*this);
  const TSnapshot& snapshot = walk.Snapshot();
  const bool emptyMatchesAll = fEmptyPatternListMatchesAll.load(std::memory_order_relaxed);
  const bool isFolder = services.IsFolder(item);
  if (isFolder && pTraversingFullHierarchy) {
    if (Count(true) == 0)
      return emptyMatchesAll;
    return !StopTraversing(pEnumerator);
  }
  // Every pattern is walked: the cost order does not keep a group's
  // patterns together (equal costs cross groups), so an early "false" for
  // a group that has not matched yet would reject items a later pattern of
  // that group lets through.
  TGroupTally groups;
  bool anyActive = false;
  for (size_t i = 0; i < snapshot.Patterns.size(); ++i) {
    const TPatternFacts facts = FactsOf(*snapshot.Patterns[i], snapshot.Custom[i]);
    if (!facts.Active)
      continue;
    anyActive = true;
    if (facts.Type == TPatternType::ptyExclude) {
      if (ExcludeRejects(facts.Target, isFolder) && RawMatches(snapshot, i, item))
        return false;
      continue;
    }
    const TShellColumnId& key = facts.GroupKey;
    if (groups.Matched(key))
      continue;
    groups.Seen(key, RawMatches(snapshot, i, item));
  }
  if (!anyActive)
    return emptyMatchesAll;
  return groups.AllMatched();
}

bool TPatternList::StopTraversing(const std::shared_ptr<IHierarchicalBase>& pEnumerator) {
  if (!pEnumerator)
    return true;
  IPatternServices& services = RequireServices("IPatterns.StopTraversing");
  IMetaDataFormatter& item = services.AsFormatter(*pEnumerator);
  if (!services.IsFolder(item))
    return true;
  const TWalk walk(*this);
  const TSnapshot& snapshot = walk.Snapshot();
  bool restricted = false;
  bool reachable = false;
  std::string fullPath;
  for (size_t i = 0; i < snapshot.Patterns.size(); ++i) {
    const TPatternFacts facts = FactsOf(*snapshot.Patterns[i], snapshot.Custom[i]);
    if (!facts.Active)
      continue;
    if (facts.Type == TPatternType::ptyExclude) {
      if (RawMatches(snapshot, i, item))
        return true;
      continue;
    }
    if (facts.Target == Target(TPatternTarget::ptaFullPath)) {
      restricted = true;
      if (!reachable) {
        if (fullPath.empty())
          fullPath = services.GetFullPath(item);
        reachable = snapshot.Patterns[i]->FullPathCanBeReached(fullPath);
      }
    }
  }
  return restricted && !reachable;
}

std::shared_ptr<IPattern>
TPatternList::GetMatchingPattern(const std::shared_ptr<IHierarchicalBase>& pEnumerator) {
  if (!pEnumerator)
    return nullptr;
  IMetaDataFormatter& item =
      RequireServices("IPatterns.GetMatchingPattern").AsFormatter(*pEnumerator);
  const TWalk walk(*this);
  const TSnapshot& snapshot = walk.Snapshot();
  for (size_t i = 0; i < snapshot.Patterns.size(); ++i)
    if (snapshot.Patterns[i]->GetActive() && RawMatches(snapshot, i, item))
      return snapshot.Patterns[i];
  return nullptr;
}

std::shared_ptr<IExpression> TPatternList::ToExpression() const {
  IPatternServices& services = RequireServices("IPatterns.ToExpression");
  std::vector<std::shared_ptr<IPattern>> active;
  for (const auto& pattern : ToArray())
    if (pattern->GetActive())
      active.push_back(pattern);
  return services.PatternsToExpression(active);
}

void TPatternList::Sanitize() {
  bool touched = false;
  for (const auto& pattern : ToArray()) {
    auto validate = std::dynamic_pointer_cast<IValidate>(pattern);
    if (!validate || !pattern->GetActive() || validate->IsValid())
      continue;
    // A group is only missing when there are groups to look in: a list
    // read before the settings' groups exist keeps its group patterns on.
    if (auto group = std::dynamic_pointer_cast<TFileGroupPattern>(pattern);
        group && !group->GroupsKnown())
      continue;
    pattern->SetActive(false);
    touched = true;
  }
  if (touched)
    RecomputeMatchesAll();
}

std::shared_ptr<TPatternList>
TPatternList::CreateFor(const std::vector<std::string>* pIncludeFilter,
                        const std::vector<std::string>* pExcludeFilter) {
  auto list = std::make_shared<TPatternList>(false, TPatternType::ptyInclude, false);
  if (pIncludeFilter)
    list->AddStrings(*pIncludeFilter, TPatternType::ptyInclude);
  if (pExcludeFilter)
    list->AddStrings(*pExcludeFilter, TPatternType::ptyExclude);
  return list;
}

std::shared_ptr<TPatternList> TPatternList::CreateFor(std::string_view pIncludePattern,
                                                      std::string_view pExcludePattern) {
  auto list = std::make_shared<TPatternList>(false, TPatternType::ptyInclude, false);
  if (!pIncludePattern.empty())
    list->AddStrings(pIncludePattern, TPatternType::ptyInclude);
  if (!pExcludePattern.empty())
    list->AddStrings(pExcludePattern, TPatternType::ptyExclude);
  return list;
}

std::vector<std::string> TPatternList::SplitDelimitedText(std::string_view pText, char pDelimiter) {
  std::vector<std::string> items;
  size_t pos = 0;
  auto isSeparator = [&](char pChar) {
    return pChar == pDelimiter || static_cast<unsigned char>(pChar) <= ' ';
  };
  while (pos < pText.size()) {
    while (pos < pText.size() && isSeparator(pText[pos]))
      ++pos;
    if (pos >= pText.size())
      break;
    std::string item;
    if (pText[pos] == '"') {
      ++pos;
      while (pos < pText.size()) {
        if (pText[pos] == '"') {
          if (pos + 1 < pText.size() && pText[pos + 1] == '"') {
            item += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        item += pText[pos++];
      }
    }
    while (pos < pText.size() && !isSeparator(pText[pos]))
      item += pText[pos++];
    items.push_back(std::move(item));
  }
  return items;
}

std::shared_ptr<TPatternList> TPatternList::CreateFromFile(std::string_view pImportFileFullPath,
                                                           TPatternType pDefaultPatternType,
                                                           char pListSeparator) {
  auto list = std::make_shared<TPatternList>(false, pDefaultPatternType, false);
  auto fromLines = [&](const std::vector<std::string>& pLines) {
    TUpdateScope update(*list);
    for (const std::string& line : pLines)
      if (!Trim(line).empty())
        list->Add(line, pDefaultPatternType);
  };
  const std::string extension = LowerCase(TPath::ExtractFileExtension(pImportFileFullPath));
  if (extension == ".txt" || extension == ".csv") {
    const std::string text = ReadTextFileToString(pImportFileFullPath);
    fromLines(SplitDelimitedText(text, extension == ".txt" ? ',' : pListSeparator));
    return list;
  }
  TXMLOptionsReaderWriter reader;
  reader.LoadFromFile(std::string(pImportFileFullPath));
  try {
    list->ReadProperties(reader, {});
  } catch (const EConvertError&) {
    // The older form: the lines of a string list.
    list->Clear();
    std::vector<std::string> lines;
    reader.ReadStrings({}, lines);
    fromLines(lines);
  }
  return list;
}

void TPatternList::WriteToXML(TXMLFileStream& pXMLStream, std::string_view pName) {
  const std::string name = pName.empty() ? std::string("TPatternList") : std::string(pName);
  TXMLAttributes attributes;
  attributes.AddAttribute("EmptyPatternListMatchesAll",
                          GetEmptyPatternListMatchesAll() ? "-1" : "0");
  pXMLStream.StartElement(name, attributes);
  // The end tag is written also when a pattern fails, so the document
  // stays well-formed for the caller who reports the error.
  struct TEndElement {
    TXMLFileStream& Stream;
    const std::string& Name;
    ~TEndElement() { Stream.EndElement(Name); }
  } end{pXMLStream, name};
  for (const auto& pattern : ToArray()) {
    if (auto xml = std::dynamic_pointer_cast<IXMLSerializable>(pattern))
      xml->WriteToXML(pXMLStream, "Pattern");
  }
}

void TPatternList::ReadFromXML(const TXMLSAXAttributes&) {
  throw ENotImplemented("IXMLSerializable.ReadFromXML() not implement on TPatternList (shuld not "
                        "be needed, everthing is done in SAX parser!)");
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
  Sanitize();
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
  PublishLocked();
}

void TPatternList::Clear() {
  std::vector<std::shared_ptr<IPattern>> removed; // released after the lock
  {
    TWriteLock lock(fLock);
    removed.swap(fList);
    PublishLocked();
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
    PublishLocked();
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
  if (pValue && !fAutoSort) {
    SortLocked();
    PublishLocked();
  }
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
  const std::string type = pReader.ReadObjectType();
  if (SameText(type, "TPatterns") || SameText(type, "TPathPatterns") ||
      SameText(type, "TStringList")) {
    // The older form: one line per pattern in the list's default type.
    Clear();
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
  std::vector<std::shared_ptr<IPattern>> read;
  int refused = 0;
  if (pReader.MoveToFirstChild()) {
    scope.Adopt();
    do {
      if (!pReader.ReadCurrentName().starts_with("Item"))
        continue;
      const std::string patternClass = pReader.ReadObjectType();
      std::shared_ptr<IPattern> pattern = CreatePatternByClassName(patternClass);
      if (!pattern) {
        ReportConvertError(pReader, "Item", "'" + patternClass + "' is no known pattern class");
        ++refused;
        continue;
      }
      if (pattern->ReadProperties(pReader, {}))
        read.push_back(std::move(pattern));
      else
        ++refused;
    } while (pReader.MoveToNextSibling());
  }
  // Items, but not one that reads: the stored list is damaged and the list
  // keeps what it holds (the defaults). No items is the user's own empty
  // list.
  const std::string where =
      pPrefix.empty() ? std::string("a pattern list") : fmt::format("\"{}\"", pPrefix);
  if (read.empty() && refused > 0) {
    WriteMessage(
        fmt::format("The stored patterns of {} could not be read; the defaults are used.", where),
        TMessageLevel::mlWarning, "Settings");
    return false;
  }
  if (refused > 0)
    WriteMessage(fmt::format("{} stored pattern(s) of {} could not be read and were left out.",
                             refused, where),
                 TMessageLevel::mlWarning, "Settings");
  Clear();
  for (const std::shared_ptr<IPattern>& pattern : read)
    Add(pattern);
  return !read.empty();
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
  TSerializableClassRegistry::Register<TLocationPattern>("TLocationPattern");
}

} // namespace norvane
