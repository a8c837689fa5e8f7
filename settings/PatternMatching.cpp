// Patterns (see PatternMatching.h).
#include "settings/PatternMatching.h"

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
#include "settings/detail/PatternTargets.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace norvane {

using detail::kDisplayPath;
using detail::kDisplayPathWithoutName;
using detail::kFullPath;
using detail::kOwner;
using detail::kPathWithoutName;
using detail::RequireServices;
using detail::Target;

namespace {

// An index past the end of the table gives an empty view, so an enum value cast from a bad number
// is answered without reading outside the array.
template <typename E, size_t N>
std::string_view NameOf(const std::array<std::string_view, N>& pNames, E pValue) {
  auto index = static_cast<size_t>(pValue);
  return index < N ? pNames[index] : std::string_view{};
}

// The position in the array is the enum value, so the order has to follow TPatternType. The size
// also serves as the range check in SetPatternType and Init.
constexpr std::array<std::string_view, 2> kPatternTypeNames = {"ptyInclude", "ptyExclude"};
constexpr std::array<std::string_view, 3> kPatternClassNames = {"pcWildcard", "pcRegEx", "pcExact"};

struct TTargetEntry {
  std::string_view Name;
  std::string_view Caption;
  // The id under which the target is stored in a pattern and by which KindOf and
  // TryGetPatternTarget find the entry again.
  TShellColumnId Column;
};

// Builds an id in the format that belongs to the pattern targets themselves, for targets that have
// no metadata column of their own.
constexpr TShellColumnId TargetFormat(uint32_t pId) {
  return TShellColumnId{cPatternTargetFormatId, pId};
}

// The position of an entry carries meaning in three places: it is the TPatternTarget value, the
// TPatternTargetKind that KindOf returns, and the number in the "PatternTarget" XML attribute that
// ReadFromXML accepts. Moving or inserting an entry would change what stored numbers mean, for
// example 2, which stands for the owner.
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

} // namespace

// --- What the pattern lists share -------------------------------------------

TShellColumnId detail::Target(TPatternTarget pTarget) {
  // There is no range check here. Callers pass a fixed enumerator or check the value first, as
  // PatternTargetColumn does.
  return kTargets[static_cast<size_t>(pTarget)].Column;
}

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
  // Target names live in kTargets and not in a name array, so the bounds test of NameOf is
  // repeated here.
  auto index = static_cast<size_t>(pValue);
  return index < kTargets.size() ? kTargets[index].Name : std::string_view{};
}

// Throws for a value outside the table, because the lookup in Target would index past its end.
TShellColumnId PatternTargetColumn(TPatternTarget pTarget) {
  if (static_cast<size_t>(pTarget) >= kTargets.size())
    throw UnknownEnum(pTarget);
  return Target(pTarget);
}

// The reverse of PatternTargetColumn. When no entry has the column, the result is false and
// pTarget keeps the value the caller gave it.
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
  // The table holds the untranslated caption, and the translation is looked up at each call, so
  // the table can stay constexpr.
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
  // Reached when the value is none of the enumerators, for example after a cast from a stored
  // number.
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
// Read without a lock by GetPatternServices. The object it points to is kept alive by the list in
// InstalledServices.
std::atomic<IPatternServices*> gPatternServices{nullptr};
// Guards the list and also keeps the list entry and the pointer store together when two threads
// install services.
std::mutex gPatternServicesLock;
/// Every installed service object, kept so that a pointer read without a
/// lock never dangles. Guarded by gPatternServicesLock.
std::vector<std::shared_ptr<IPatternServices>>& InstalledServices() {
  // A function-local static is built at its first use, so installing services while other globals
  // are still being constructed finds a usable list.
  static std::vector<std::shared_ptr<IPatternServices>> installed;
  return installed;
}

// Turns a column into the kind that the matching code switches on. The index is cast directly, so
// TPatternTargetKind must keep the order of kTargets. A column that is not in the table becomes
// tkOther, for which matching by path throws.
TPatternTargetKind KindOf(const TShellColumnId& pTarget) {
  for (size_t i = 0; i < kTargets.size(); ++i)
    if (kTargets[i].Column == pTarget)
      return static_cast<TPatternTargetKind>(i);
  return TPatternTargetKind::tkOther;
}

// For these columns the wildcard and exact patterns try a text that ends in a delimiter a second
// time without it, so that "/data/" and "/data" count as the same folder.
bool IsPathLike(const TShellColumnId& pTarget) {
  return pTarget == MetaDataColumn(kDisplayPath) ||
         pTarget == MetaDataColumn(kDisplayPathWithoutName) ||
         pTarget == MetaDataColumn(kFullPath) || pTarget == MetaDataColumn(kPathWithoutName);
}

bool IsDelimiter(char pChar) {
  // Both delimiters count on every platform, since stored paths may have the Windows form.
  return pChar == '/' || pChar == '\\';
}

std::string_view WithoutTrailingDelimiter(std::string_view pPath) {
  // One character is kept, so the root "/" stays "/" instead of becoming empty, while "/a//"
  // becomes "/a".
  while (pPath.size() > 1 && IsDelimiter(pPath.back()))
    pPath.remove_suffix(1);
  return pPath;
}

// Trailing delimiters are dropped first, so "/a/b/" gives "b"; the root "/" gives an empty view.
// The result points into the caller's text and is valid as long as that text is.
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
  // The mask is built anew at each call, which suits the occasional test in FullPathCanBeReached.
  // The matching methods use the masks kept in the prepared pattern instead.
  return TFileMask(pMask, TFileMaskRules{false, true}).Matches(pText);
}

/// The terms of a content pattern: "{a;b}" gives "a" and "b" (empty parts
/// kept), any other text is one term.
std::vector<std::string> ContentTerms(const std::string& pText) {
  // Without a semicolon the braces are part of the text searched for: "{a}" stays the single term
  // "{a}". The length test comes first because front and back need a non-empty text.
  if (pText.size() >= 2 && pText.front() == '{' && pText.back() == '}' &&
      pText.find(';') != std::string::npos) {
    std::vector<std::string> terms;
    const std::string_view inner = std::string_view(pText).substr(1, pText.size() - 2);
    size_t start = 0;
    // For "{a;b}" the inner text is "a;b". The first pass finds the semicolon at 1 and stores "a",
    // the second starts at 2, finds none and stores "b". Storing before the exit test keeps the
    // last part, even an empty one: "{a;}" gives "a" and "".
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
  // The cast matters where char is signed: the bytes of non-ASCII UTF-8 characters would be
  // negative and would count as control characters.
  return static_cast<unsigned char>(pChar) <= ' ';
}
} // namespace

// Replaces the service object for all patterns; null takes the services away. Earlier objects stay
// in the list, so a caller that fetched the old pointer just before the change can go on using it.
void SetPatternServices(std::shared_ptr<IPatternServices> pServices) {
  std::lock_guard lock(gPatternServicesLock);
  // Taken before the move below, after which pServices is empty.
  IPatternServices* raw = pServices.get();
  if (pServices)
    InstalledServices().push_back(std::move(pServices));
  // Stored after the object is in the list. The release order pairs with the acquire in
  // GetPatternServices, so a reader that sees the pointer also sees the finished object.
  gPatternServices.store(raw, std::memory_order_release);
}

IPatternServices* GetPatternServices() noexcept {
  return gPatternServices.load(std::memory_order_acquire);
}

// Turns missing services into an ENotImplemented that names the operation, so the callers can use
// the result as a reference without a null test.
IPatternServices& detail::RequireServices(std::string_view pOperation) {
  IPatternServices* services = GetPatternServices();
  if (!services)
    throw ENotImplemented(std::string(pOperation) +
                          ": items and expressions need the search engine, which is not there");
  return *services;
}

// --- TCustomPattern -----------------------------------------------------------

TCustomPattern::TCustomPattern()
    : fPatternTarget(Target(TPatternTarget::ptaObjectName)),
      fCancellationToken(std::make_shared<TCancellationToken>()) {}

// The current prepared object is owned through a raw atomic pointer and has to be deleted by hand.
// The replaced ones sit in fRetired. No other thread may still be matching with this pattern.
TCustomPattern::~TCustomPattern() {
  delete fPrepared.load();
}

// Fills what does not depend on the pattern class. It has to run first in every Prepare, because
// the class-specific part reads Text and Kind and then overwrites Converted, which starts as the
// plain text.
void TCustomPattern::PrepareCommon(TPreparedPattern& pPrepared, const std::string& pText,
                                   const TShellColumnId& pTarget, TPatternType pType) {
  pPrepared.Text = pText;
  pPrepared.Target = pTarget;
  pPrepared.PatternType = pType;
  pPrepared.Kind = KindOf(pTarget);
  pPrepared.PathLike = IsPathLike(pTarget);
  pPrepared.Converted = pText;
  // The split into terms is done once here and not per file; for other kinds the list stays empty.
  if (pPrepared.Kind == TPatternTargetKind::tkFileContent ||
      pPrepared.Kind == TPatternTargetKind::tkFileContentCaseInsensitive)
    pPrepared.ContentTerms = ContentTerms(pText);
  // Decided once per preparation, and only for the owner target, so matching need not examine the
  // text again.
  pPrepared.OwnerIsSid = pPrepared.Kind == TPatternTargetKind::tkOwner && IsSidText(pText);
  using K = TPatternTargetKind;
  // The six targets that test names or paths share the file name column as their key. Owner,
  // content, file group and foreign columns use their own column as the key.
  pPrepared.GroupKey = pPrepared.Kind == K::tkFileName || pPrepared.Kind == K::tkFullPath ||
                               pPrepared.Kind == K::tkParentFolderName ||
                               pPrepared.Kind == K::tkAnyParentFolderName ||
                               pPrepared.Kind == K::tkFolderName ||
                               pPrepared.Kind == K::tkObjectName
                           ? Target(TPatternTarget::ptaFileName)
                           : pTarget;
}

// Rebuilds the prepared object from the current values and publishes it in one exchange, so
// readers see either the old state or the new one complete. Every change of text, target, type or
// case rule has to end here, or matching goes on with the old values.
void TCustomPattern::UpdateMembers(bool pFromSetPattern, bool pOnlyWhenChanged) {
  std::string text;
  TShellColumnId target;
  TPatternType type;
  {
    // The values are copied and the lock is released before Prepare runs, because
    // TFileGroupPattern::Prepare takes fLock for writing and would wait for itself.
    TReadLock lock(fLock);
    text = fPattern;
    target = fPatternTarget;
    type = fPatternType;
  }
  std::unique_ptr<TPreparedPattern> prepared = Prepare(text, target, type, pFromSetPattern);
  std::lock_guard retire(fRetireLock);
  // Used by TFileGroupPattern::IsValid, which may be called often. If the masks came out the same,
  // the new object is dropped, so repeated checks do not pile up retired objects.
  if (pOnlyWhenChanged) {
    const TPreparedPattern* current = fPrepared.load(std::memory_order_acquire);
    if (current && current->Converted == prepared->Converted)
      return;
  }
  // The pointer owns the new object from here on. The old one is not deleted but put into
  // fRetired, because another thread may still hold a reference it got from Prepared(). On the
  // first preparation there is no old one.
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

// Gives the text after the class's conversion. This can differ from what a mask looks like: the
// wildcard "*report*" is converted to "report".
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
  // Patterns of different classes are unequal even with the same text, since the class decides
  // what the text means.
  if (otherClass != ClassName())
    return false;
  // Without pConsiderActive, a switched-off pattern equals its switched-on twin.
  if (pConsiderActive && otherActive != GetActive())
    return false;
  // No method of the other pattern is called while this lock is held, so two threads that compare
  // the same two patterns in opposite order cannot block each other.
  TReadLock lock(fLock);
  return SameText(fPattern, otherText) && fPatternType == otherType &&
         fPatternTarget == otherTarget;
}

// Tests the bare text. An exclude pattern is not inverted here, unlike in Matches.
bool TCustomPattern::MatchesString(std::string_view pString) const {
  return MatchesPrepared(Prepared(), pString);
}

// For "/a/b/c.txt" the part "/a/b" is split into "", "a" and "b"; the empty name is skipped and
// the other two are tested until one matches. The file's own name is not tested. TExactPattern
// replaces this with a search for the whole text.
bool TCustomPattern::MatchesAnyParentFolderPrepared(const TPreparedPattern& pPrepared,
                                                    std::string_view pPath) const {
  // The names of the folders above the last component, read in place;
  // drive names ("C:") and scheme parts are no folder names.
  std::string_view folder = WithoutTrailingDelimiter(pPath);
  const size_t last = folder.find_last_of("/\\");
  // A path without a delimiter has no folder above it.
  if (last == std::string_view::npos)
    return false;
  folder = folder.substr(0, last);
  size_t start = 0;
  // After the last name, end is the size and start becomes size + 1, which ends the loop.
  while (start <= folder.size()) {
    size_t end = folder.find_first_of("/\\", start);
    if (end == std::string_view::npos)
      end = folder.size();
    const std::string_view name = folder.substr(start, end - start);
    // The empty names come from a leading or a doubled delimiter. Without the test a pattern such
    // as "*" would match them although no folder is there.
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

// Reading the file is left to the services, which get the terms, the case rule (true for
// tkFileContent, false for the case-insensitive kind) and this pattern's cancellation token.
bool TCustomPattern::ContentMatches(std::string_view pPath) const {
  const TPreparedPattern& prepared = Prepared();
  return RequireServices("IPattern.Matches (file content)")
      .FileContains(pPath, prepared.ContentTerms,
                    prepared.Kind == TPatternTargetKind::tkFileContent, fCancellationToken);
}

// Picks the part of the path that the target asks for and hands it to the class's MatchesPrepared.
// The prepared object is fetched once, so the kind, the text and the type used here belong
// together even if another thread changes the pattern. An empty path matches nothing, so an
// exclude pattern answers true for it when the type is considered.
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
      // Whatever is not an existing folder counts as a file, also a path that does not exist. The
      // disk is asked before the name is compared.
      raw = !DirectoryExistsNT(pPath) && MatchesPrepared(prepared, LastComponent(pPath));
      break;
    case K::tkFolderName:
      // Unlike the file case, this needs the folder to exist on disk.
      raw = DirectoryExistsNT(pPath) && MatchesPrepared(prepared, LastComponent(pPath));
      break;
    case K::tkFullPath:
      raw = MatchesPrepared(prepared, pPath);
      // A folder given with its trailing delimiter is the same folder.
      if (!raw && pPath.size() > 1 && IsDelimiter(pPath.back()))
        raw = MatchesPrepared(prepared, WithoutTrailingDelimiter(pPath));
      break;
    case K::tkOwner:
      // The owner is read only for something that exists; a missing path does not match, whatever
      // the pattern.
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
      // A file group consists of masks for extensions, so just the extension is compared.
      raw = MatchesPrepared(prepared, TPath::ExtractFileExtension(WithoutTrailingDelimiter(pPath)));
      break;
    case K::tkOther:
      // A column outside kTargets cannot be derived from a path. Such patterns have to be matched
      // through the item overload.
      throw UnknownEnumValue("TPatternTarget", prepared.Target.FormatId.ToString() + "," +
                                                   std::to_string(prepared.Target.PropertyId));
    }
  }
  // The conditional covers the whole expression: the result is inverted when the type counts and
  // the pattern excludes. An exclude pattern whose text matches thus gives false, meaning the path
  // is left out.
  return pConsiderPatternType && prepared.PatternType == TPatternType::ptyExclude ? !raw : raw;
}

bool TCustomPattern::Matches(IMetaDataFormatter& pItem, bool pConsiderPatternType) const {
  // The services' answer is taken as the plain match; the inversion for exclude patterns is done
  // below, so the services must not do it too.
  const bool raw = RequireServices("IPattern.Matches").MatchesItem(*this, pItem);
  return pConsiderPatternType && Prepared().PatternType == TPatternType::ptyExclude ? !raw : raw;
}

bool TCustomPattern::MatchesAll() const {
  // A switched-off pattern filters nothing out.
  return !GetActive();
}

// Tells whether a search that stands at this folder can still come to a match, so that other
// branches can be skipped. In doubt the answer is true, since a wrong true costs time and a wrong
// false loses results.
bool TCustomPattern::FullPathCanBeReached(std::string_view pFullPath) const {
  const std::string& pattern = Prepared().Converted;
  // A pattern without a root can match at any depth, so no folder can be ruled out.
  if (!TPath::IsRooted(pattern))
    return true;
  if (TPath::IsSubPathOf(pFullPath, pattern))
    return true;
  // The fixed part up to the first star; without a star it is the whole pattern. A question mark
  // stays in it, which the next test makes use of.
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
  // Cuts the pattern to the depth of the folder. For "/data/logs/" and the folder "/data", which
  // has one delimiter, the cut falls at the second delimiter of the pattern, so "/data" is tested
  // against "/data" and the search goes on down. A pattern with fewer delimiters is used whole.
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
  // Read from the source first and set last, so a text that Init refuses leaves the active flag as
  // it was.
  const bool active = pSource.GetActive();
  Init(pSource.GetPattern(), pSource.GetTarget(), pSource.GetPatternType());
  SetActive(active);
}

void TCustomPattern::SetPattern(std::string_view pString) {
  if (pString.empty() && !AcceptsEmptyText())
    throw EInvalidArgumentValue("pString", pString, "Empty patterns are not allowed!");
  {
    // The inner block releases the lock before UpdateMembers, which takes it again for reading.
    TWriteLock lock(fLock);
    fPattern = std::string(pString);
  }
  // True marks the text as newly set, which lets the wildcard classes adjust a trailing "*.*".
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
  // A bad value is refused before anything is stored, so the later comparisons with ptyExclude can
  // rely on one of the two types.
  if (static_cast<size_t>(pValue) >= kPatternTypeNames.size())
    throw UnknownEnum(pValue);
  {
    TWriteLock lock(fLock);
    fPatternType = pValue;
  }
  UpdateMembers();
}

// Sets text, target and type under one lock and prepares once. Calling the three setters in a row
// would prepare three times and let other threads match with half-changed values.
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

// One delimiter anywhere is enough: "docs/a.txt" is matched against the full path, "*.txt" against
// the file or folder name.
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
  // The class name is what CreatePatternByClassName needs to build the right class again.
  pWriter.WriteObjectType(ClassName());
  pWriter.WriteString("Pattern", GetPattern());
  pWriter.WriteBool("Active", GetActive());
  pWriter.WriteInteger("PatternType", static_cast<int32_t>(GetPatternType()));
  WriteShellColumnIdValue(pWriter, "Target", GetTarget());
  // A hook for values of a derived class; TRegExPattern stores its case rule here.
  WriteExtraProperties(pWriter);
}

// Returns false if the section or the text is missing or the text is refused; the text, target,
// type and active flag then keep their values. A bad type number is reported but does not stop the
// reading.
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
  // Read into a separate variable, so that a missing entry does not overwrite the current flag.
  if (bool stored = false; pReader.ReadBool("Active", stored))
    active = stored;
  TPatternType type = GetPatternType();
  int32_t ordinal = 0;
  if (pReader.ReadInteger("PatternType", ordinal)) {
    // The number is checked before the cast. Init would throw for a bad one, while here the
    // current type is kept.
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
  // Set after Init has accepted the text, so a refused pattern keeps its flag.
  SetActive(active);
  return true;
}

void TCustomPattern::WriteToXML(TXMLFileStream& pXMLStream, std::string_view pName) {
  const TShellColumnId target = GetTarget();
  TXMLAttributes attributes;
  attributes.AddAttribute("Class", ClassName());
  attributes.AddAttribute("Text", GetPattern());
  // True is written as -1. TextToFlag reads any number other than zero as true, so 1 is accepted
  // as well.
  attributes.AddAttribute("Active", GetActive() ? "-1" : "0");
  // The target is written as two attributes, the format id and the property id. ReadFromXML uses
  // them when both are valid.
  attributes.AddAttribute("Target_fmtid", target.FormatId.ToString());
  attributes.AddAttribute("Target_pid", std::to_string(target.PropertyId));
  attributes.AddAttribute("PatternType", std::to_string(static_cast<int>(GetPatternType())));
  pXMLStream.AddElement(pName, attributes);
}

namespace {
// The name must agree in case too. The result points into pAttributes and is null when the
// attribute is missing, which the callers treat differently from an empty value.
const std::string* FindAttribute(const TXMLSAXAttributes& pAttributes, std::string_view pName) {
  for (const auto& [name, value] : pAttributes)
    if (name == pName)
      return &value;
  return nullptr;
}

// Accepts digits only, so a sign or a blank is refused. When it returns false, pValue is
// unchanged.
bool ParseUnsigned(std::string_view pText, uint32_t& pValue) {
  if (pText.empty())
    return false;
  uint64_t value = 0;
  for (char c : pText) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so the 64-bit value cannot overflow however long the text is:
    // "4294967295" is accepted, "4294967296" is refused.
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
  // The text must consist of digits and minus signs; it is true when some digit is not zero. "-1"
  // gives true, "00" gives false, and an empty text throws.
  if (!pText.empty() && (pText.find_first_not_of("-0123456789") == std::string::npos))
    return pText.find_first_not_of("-0") != std::string::npos;
  throw EConvertError("'" + pText + "' is not a valid boolean value");
}
} // namespace

// All attributes are parsed before Init is called, so a bad value throws while the pattern is
// still unchanged. Missing attributes keep the current target, type and flag, whereas a missing
// text counts as empty, which Init refuses unless the class accepts empty texts.
void TCustomPattern::ReadFromXML(const TXMLSAXAttributes& pAttributes) {
  const std::string* text = FindAttribute(pAttributes, "Text");
  TShellColumnId target = GetTarget();
  const std::string* formatId = FindAttribute(pAttributes, "Target_fmtid");
  const std::string* propertyId = FindAttribute(pAttributes, "Target_pid");
  uint32_t pid = 0;
  const std::optional<TGuid> guid = formatId ? TGuid::TryParse(*formatId) : std::nullopt;
  // Both parts must be readable. Otherwise the single number in "PatternTarget" is tried, and
  // without that the current target stays.
  if (guid && propertyId && ParseUnsigned(*propertyId, pid)) {
    target = TShellColumnId{*guid, pid};
  } else if (const std::string* older = FindAttribute(pAttributes, "PatternTarget")) {
    uint32_t ordinal = 0;
    if (!ParseUnsigned(*older, ordinal) || ordinal >= kTargets.size())
      throw EConvertError("'" + *older + "' is not a valid TPatternTarget value");
    // The number is the position in kTargets: "1" gives the full path column.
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

// The class has to be known before anything else can be read, so a missing or unknown class name
// throws instead of giving null.
std::shared_ptr<IPattern> TCustomPattern::CreateForXML(const TXMLSAXAttributes& pAttributes) {
  const std::string* className = FindAttribute(pAttributes, "Class");
  std::shared_ptr<IPattern> pattern =
      className ? CreatePatternByClassName(*className) : std::shared_ptr<IPattern>();
  if (!pattern)
    throw EUnknownValueException(fmt::format(
        "Class \"{}\" is no knonw class derived by TCustomPattern.", className ? *className : ""));
  // The cast result is used without a test, so every class that CreatePatternByClassName makes
  // must derive from TCustomPattern.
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
  // Init would refuse an empty text for most uses, so the copy keeps the empty text it was built
  // with and gets the target and type through the setters.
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
  // Prepare is virtual, and the base constructor cannot reach this class's version. Each class
  // therefore prepares in its own constructor; until then fPrepared is null.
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

// Decides how the text becomes a mask, in this order: a trailing "*." for names without extension,
// a quoted text taken as it is, and else stars added according to the target. Kind and Text must
// already be filled by PrepareCommon.
void TWildcardPattern::PrepareWildcard(TPrepared& pPrepared, bool pFromSetPattern) {
  std::string text = pPrepared.Text;
  auto setMask = [&](std::string pConverted) {
    // SetPattern adjusts a trailing "*.*" so that it asks for a dot.
    if (pFromSetPattern)
      pConverted = AdjustWildcardMask(pConverted);
    pPrepared.Converted = pConverted;
    pPrepared.Matcher = TFileMask(pConverted, kMaskRules);
  };
  // "abc*." asks for names that begin with "abc" and have no dot. The mask kept is "abc*", with
  // just the dot cut off, and MatchesPrepared tests for the missing dot.
  if (EndsWithText(text, "*.")) {
    pPrepared.Mode = TPrepared::TMode::mNoExtension;
    pPrepared.Converted = text;
    pPrepared.NoExtensionMask =
        TFileMask(std::string_view(text).substr(0, text.size() - 1), kMaskRules);
    return;
  }
  // Quotes turn off the added stars and the expansion of variables: a quoted report.txt has to
  // match the whole name. The length of three makes sure something is left between the quotes.
  if (text.size() >= 3 && text.front() == '"' && text.back() == '"') {
    setMask(text.substr(1, text.size() - 2));
    return;
  }
  // This is also true for an empty text, which becomes "**" and matches everything. A text of two
  // blanks becomes a search for two blanks in a row.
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
    // The masks of a file group are complete, so neither stars nor variable values are added.
    setMask(text);
    return;
  default:
    converted = TSystem::ExpandEnvironmentStrings(text);
    // The typed text is examined, not the expanded one, so a wildcard that comes from a variable's
    // value does not prevent the added stars. "report" becomes "*report*", and "report;" becomes
    // "*report;".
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
  // The cast relies on the prepared object coming from this class or from TFileGroupPattern, which
  // both create a TPrepared.
  const auto& prepared = static_cast<const TPrepared&>(pPrepared);
  if (prepared.Mode == TPrepared::TMode::mNoExtension) {
    // Without any dot in the text the mask alone decides.
    if (pString.find('.') == std::string_view::npos)
      return prepared.NoExtensionMask.Matches(pString);
    if (pString.find_first_of("/\\") == std::string_view::npos)
      return false;
    // The dot may belong to a folder. For "*." and the path "/a.b/readme" the mask "*" fits the
    // whole path and the last component "readme" has no dot, so it matches; "/a.b/readme.txt" does
    // not.
    if (prepared.Kind == TPatternTargetKind::tkFullPath &&
        !prepared.NoExtensionMask.Matches(pString))
      return false;
    const std::string_view last = LastComponent(pString);
    return !last.empty() && last.find('.') == std::string_view::npos;
  }
  if (prepared.Matcher.Matches(pString))
    return true;
  // The path columns may give a folder with its trailing delimiter, so it is tried again without
  // it. The length test keeps "/" from becoming empty.
  return prepared.PathLike && pString.size() > 1 && IsDelimiter(pString.back()) &&
         prepared.Matcher.Matches(pString.substr(0, pString.size() - 1));
}

bool TWildcardPattern::MatchesAll() const {
  if (TCustomPattern::MatchesAll())
    return true;
  const TPreparedPattern& prepared = Prepared();
  // Looks at the text as typed, since Converted may have lost its stars. An exclude pattern with
  // "*" does the opposite of matching all and is left to the normal test.
  return prepared.PatternType == TPatternType::ptyInclude && prepared.Text == "*";
}

// Shows the stars that matching adds: "/data" as a full path is shown as "/data*", "report" as
// "*report*". A text that already has a star is shown unchanged.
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
  // The base constructor has already prepared with its own Prepare and the default target. Setting
  // the target prepares again, now through this class's Prepare, which looks up the group.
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
  // Asked first, so a program without file groups gets null with pGroupsKnown false. An exception
  // from the provider is left to Prepare, which turns it into the error message.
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
  // Gives a usable mask from the caption itself in case no group is found.
  PrepareWildcard(*prepared, pFromSetPattern);
  std::string message;
  std::shared_ptr<IFileTypeGroup> group;
  bool groupsKnown = false;
  try {
    // An empty caption is not looked up; it ends with the "no group found" message, so a new
    // pattern is not valid until it gets a caption.
    group = pText.empty() ? nullptr : FindFileGroup(pText, groupsKnown);
  } catch (const std::exception& error) {
    message = error.what(); // the settings are not there: not valid, and said why
  }
  if (group) {
    // The group's masks, in its sorted order, are the mask list.
    prepared->Converted = group->GetPatterns().GetDelimitedText();
    // The mode is reset because a caption that ends in "*." would have chosen the no-extension
    // mode above.
    prepared->Mode = TPrepared::TMode::mMask;
    prepared->Matcher = TFileMask(prepared->Converted, kMaskRules);
  } else if (message.empty()) {
    message = fmt::format(fmt::runtime(Translate("No file group found matching \"{}\"")), pText);
  }
  // Prepare records the outcome of the lookup in the pattern itself, so it must be called without
  // fLock held.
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

// Lets a caller tell a caption that is not in the list from a list that could not be asked.
bool TFileGroupPattern::GroupsKnown() const {
  TReadLock lock(fLock);
  return fGroupsKnown;
}

// Gives the message of the last preparation and does not look the group up again; call IsValid
// first for the current state.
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
  // Text to be found inside files is kept letter for letter, while names and paths may contain
  // variables.
  prepared->Converted = content ? pText : TSystem::ExpandEnvironmentStrings(pText);
  prepared->Matcher = TFileMask(prepared->Converted, kLiteralRules);
  return prepared;
}

bool TExactPattern::MatchesPrepared(const TPreparedPattern& pPrepared,
                                    std::string_view pString) const {
  const auto& prepared = static_cast<const TPrepared&>(pPrepared);
  // An empty text, also one that became empty by expansion, equals just the empty string.
  if (prepared.Converted.empty())
    return pString.empty();
  if (prepared.Matcher.Matches(pString))
    return true;
  return prepared.PathLike && pString.size() > 1 && IsDelimiter(pString.back()) &&
         prepared.Matcher.Matches(pString.substr(0, pString.size() - 1));
}

// For "/Home/Docs/a.txt" the folder part is "/home/docs/". The text "docs" is found as "/docs/",
// while "doc" is not, since it must end at a delimiter. The text may also span several folders,
// such as "home/docs", which a test name by name could not find.
bool TExactPattern::MatchesAnyParentFolderPrepared(const TPreparedPattern& pPrepared,
                                                   std::string_view pPath) const {
  // The folder part with its delimiter must hold the text as one whole
  // component.
  const std::string_view path = WithoutTrailingDelimiter(pPath);
  const size_t last = path.find_last_of("/\\");
  if (last == std::string_view::npos || pPrepared.Converted.empty())
    return false;
  // The last delimiter is kept, so the innermost folder is closed by one and can be found too.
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
  // Uses the depth below the location instead of a mask, so wildcard characters in the text have
  // no special meaning here.
  return DepthBelowLocation(pString, pPrepared.Converted) > 0;
}

// Differs from the general comparison in the text, which is compared as a path by SamePath.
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

// Besides the location and what lies below it, the folders above it count as well, because a
// search has to pass through them to get there.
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
  // The constructor called above has already compiled the expression with the default case rule;
  // it is compiled again only if the wanted rule differs.
  SetCaseSensitive(!pIgnoreCase);
}

void TRegExPattern::SetCaseSensitive(bool pValue) {
  // The new value is stored before UpdateMembers, because Prepare reads it. Setting the same value
  // again compiles nothing.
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
  // Compile expects "ignore case", so the flag is inverted. If it returns no matcher, the prepared
  // pattern is not valid.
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
  // Compares the text as typed with these two spellings; an equivalent such as "^.*$" is not
  // recognised and is matched normally.
  return text == ".*" || text == ".*?";
}

// Shows the form known from other tools: "a.b" without case sensitivity becomes "/a.b/i".
std::string TRegExPattern::ToString() const {
  return "/" + GetPattern() + "/" + (GetCaseSensitive() ? "" : "i");
}

void TRegExPattern::Assign(const IPattern& pSource) {
  // Stored directly and before the base Assign, whose Init then compiles once with the right rule.
  // A source of another class has no case rule, so this pattern keeps its own.
  if (auto regex = dynamic_cast<const TRegExPattern*>(&pSource))
    fCaseSensitive.store(regex->GetCaseSensitive());
  TCustomPattern::Assign(pSource);
}

// CopyOf would carry over text, target, type and active flag but not the case rule.
std::shared_ptr<IPattern> TRegExPattern::Clone() const {
  auto copy = std::make_shared<TRegExPattern>();
  copy->fCaseSensitive.store(GetCaseSensitive());
  copy->Assign(*this);
  return copy;
}

TShellColumnId TRegExPattern::GuessTarget(std::string_view pPattern) {
  // The literal stands for two backslashes, the way an expression writes one real backslash. A
  // single one, as in "\d+", is an escape and does not point to a path, and "/" is not considered
  // here.
  return Target(pPattern.find("\\\\") != std::string_view::npos ? TPatternTarget::ptaFullPath
                                                                : TPatternTarget::ptaObjectName);
}

void TRegExPattern::WriteExtraProperties(IOptionsReaderWriter& pWriter) {
  pWriter.WriteBool("CaseSensitive", GetCaseSensitive());
}

void TRegExPattern::ReadExtraProperties(IOptionsReaderWriter& pReader) {
  bool caseSensitive = GetCaseSensitive();
  // Stored without preparing again, because ReadProperties calls Init right after this hook.
  if (pReader.ReadBool("CaseSensitive", caseSensitive))
    fCaseSensitive.store(caseSensitive);
}

// The names must agree with what ClassName() returns, as that is what gets stored; case is
// ignored. A new pattern class has to be added here, or its stored patterns cannot be read. An
// unknown name gives null, which CreateForXML turns into an exception.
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

} // namespace norvane
