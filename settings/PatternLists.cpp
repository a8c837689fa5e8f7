// Pattern lists (see PatternLists.h).
#include "settings/PatternLists.h"

#include "concurrency/GenericsSerializable.h"
#include "foundation/Exceptions.h"
#include "foundation/IOFiles.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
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

using detail::kAttributes;
using detail::kDisplayPath;
using detail::kDisplayPathWithoutName;
using detail::kFullPath;
using detail::kName;
using detail::kPathWithoutName;
using detail::RequireServices;
using detail::Target;

namespace {

// Decides whether items pass a list of include and exclude patterns, and builds, edits, compares
// and stores such lists. fList is guarded by fLock; each change to it publishes a new snapshot,
// which the matching methods walk without that lock. Include patterns with the same group key are
// alternatives, while different groups must all match, and a matching exclude pattern rejects the
// item. After an edit fLock is released and RecomputeMatchesAll refreshes fMatchesAll, the
// shortcut tested first by Matches; BeginUpdate and EndUpdate put this off until the outermost
// update ends. Text, files and stored settings become patterns that go in through Add.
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

// An empty target list means no restriction, so it accepts every target. Activate needs the
// opposite meaning for an empty list and tests for it before it calls this.
bool TargetIn(const std::vector<TShellColumnId>& pTargets, const TShellColumnId& pTarget) {
  return pTargets.empty() || std::find(pTargets.begin(), pTargets.end(), pTarget) != pTargets.end();
}

// As with TargetIn, an empty set lets both include and exclude patterns through.
bool TypeIn(TPatternTypes pTypes, TPatternType pType) {
  return pTypes.Empty() || pTypes.Contains(pType);
}

/// The parts of a text cut at every ";" (blanks do not cut), trimmed; parts
/// that are empty then carry no pattern and are left out.
std::vector<std::string> SplitPatternText(std::string_view pText) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound is inclusive so that the last part is handled even when the text ends in ";". For
  // "a;b" the cuts give start 0, then 2, then 4, which is past size 3 and ends the loop. For an
  // empty text the loop runs once and adds nothing.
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

// The list starts empty, so fMatchesAll begins with the same value as the empty-list flag. An
// empty snapshot is published here because TWalk::Snapshot dereferences the pointer without a null
// test; from now on there is one to read until the destructor.
TPatternList::TPatternList(bool pEmptyPatternListMatchesAll, TPatternType pDefaultPatternType,
                           bool pAutoSort)
    : fAutoSort(pAutoSort), fMatchesAll(pEmptyPatternListMatchesAll),
      fEmptyPatternListMatchesAll(pEmptyPatternListMatchesAll),
      fDefaultPatternType(pDefaultPatternType) {
  TWriteLock lock(fLock);
  PublishLocked();
}

// The current snapshot is held by a raw atomic pointer and has to be deleted by hand. No walk may
// still be running when the list is destroyed.
TPatternList::~TPatternList() {
  delete fSnapshot.load();
}

// Adds three parts: target, class and type. An exact include pattern on kName costs 12 + 2 + 2 =
// 16, a regular expression that excludes on ptaFileContent costs 46 + 6 + 6 = 58. Lower costs sort
// first, so cheap tests can settle an item before its content has to be looked at.
int TPatternList::PatternCost(const IPattern& pPattern) {
  // Indexed by the numeric value of the pattern class, so the order of the three numbers has to
  // follow the enum. The remainder by 3 keeps the index inside the array.
  static constexpr int kClassCost[] = {4, 6, 2}; // wildcard, regular expression, exact
  const int classCost = kClassCost[static_cast<size_t>(pPattern.PatternClass()) % 3];
  const int typeCost = pPattern.GetPatternType() == TPatternType::ptyInclude ? 2 : 6;
  return TargetCost(pPattern.GetTarget()) + classCost + typeCost;
}

// The caller holds fLock for writing and calls PublishLocked afterwards; until then walks still
// see the old order.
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

// Needs fLock held for writing. With fAutoSort the new pattern may land anywhere in the list, so
// its index is not the last one by rule. Sorting comes before publishing so that the snapshot has
// the final order.
void TPatternList::AppendLocked(std::shared_ptr<IPattern> pPattern) {
  fList.push_back(std::move(pPattern));
  if (fAutoSort)
    SortLocked();
  PublishLocked();
}

// Refreshes the fMatchesAll shortcut. Call it without holding fLock, because ToArray takes that
// lock. While an update is open it does nothing and fMatchesAll keeps its earlier value; the
// EndUpdate that brings the counter to zero calls it again.
void TPatternList::RecomputeMatchesAll() {
  if (fUpdateCount.load() > 0)
    return;
  // Held from reading the list to storing the result, so a slower thread that read an older list
  // cannot overwrite the result of a newer one.
  std::lock_guard recompute(fRecomputeLock);
  const std::vector<std::shared_ptr<IPattern>> patterns = ToArray();
  // This value stays only when no pattern is active, so a list holding nothing but inactive
  // patterns is treated like an empty one.
  bool matchesAll = fEmptyPatternListMatchesAll.load();
  for (const auto& pattern : patterns) {
    if (!pattern->GetActive())
      continue;
    // The first active pattern that matches everything settles the result: true without an active
    // exclude pattern, false with one. The search for excludes covers the whole list, including
    // patterns before this one.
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

// Updates nest through a counter. Each call needs its own EndUpdate; TUpdateScope pairs them even
// when an exception leaves the scope.
void TPatternList::BeginUpdate() {
  ++fUpdateCount;
}

// Only the call that brings the counter from 1 to 0 recomputes, so adding 100 patterns in one
// update costs one recomputation. It must not be called with fLock held, for the reason given at
// RecomputeMatchesAll.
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

// The enumerator runs over a copy made by ToArray, so the list may be changed during the
// enumeration without disturbing it.
std::shared_ptr<IEnumerator<std::shared_ptr<IPattern>>> TPatternList::GetEnumerator() {
  return TDeletionSafeEnumerator<std::shared_ptr<IPattern>>::Create(ToArray());
}

// Copies the vector under the read lock but shares the patterns. Callers can then call into the
// patterns without holding fLock, yet SetActive on one of them changes the pattern in this list.
std::vector<std::shared_ptr<IPattern>> TPatternList::ToArray() const {
  TReadLock lock(fLock);
  return fList;
}

// Maps the six name and path targets to ptaFileName and leaves any other target as its own group.
// An include on ptaFileName and one on ptaFullPath are therefore alternatives, while an include on
// kAttributes forms a second group that has to match as well.
TShellColumnId TPatternList::GroupKey(const TShellColumnId& pTarget) {
  using T = TPatternTarget;
  for (T named : {T::ptaFileName, T::ptaFullPath, T::ptaParentFolderName, T::ptaAnyParentFolderName,
                  T::ptaFolderName, T::ptaObjectName})
    if (pTarget == Target(named))
      return Target(T::ptaFileName);
  return pTarget;
}

// Needs fLock held for writing, which also protects fRetired. The snapshot holds shared pointers
// of its own, so a pattern erased from fList stays alive for walks still using it. A change of a
// pattern's active flag needs no new snapshot, as FactsOf reads the flag from the pattern itself.
void TPatternList::PublishLocked() {
  auto snapshot = std::make_unique<TSnapshot>();
  snapshot->Patterns = fList;
  snapshot->Custom.reserve(fList.size());
  for (const auto& pattern : fList)
    snapshot->Custom.push_back(dynamic_cast<const TCustomPattern*>(pattern.get()));
  // The exchange has to come before fWalkers is read. In the reverse order a walk could begin
  // between the two steps, pick up the old snapshot and lose it to the clear below.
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
  // Records one result for a group; once true, a group stays true. With results false and then
  // true for the same key the group ends up matched.
  void Seen(const TShellColumnId& pKey, bool pMatched) {
    for (size_t i = 0; i < fCount; ++i)
      if (fKeys[i] == pKey) {
        fMatched[i] = fMatched[i] || pMatched;
        return;
      }
    // fMore is filled only after the four inline places are taken, and inline keys are searched
    // first, so a key has a single entry in one of the two stores.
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
  // True when no group was recorded. That lets an item through a list whose active patterns are
  // all exclude patterns, none of which rejected it.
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

// What a walk needs to know of one pattern, taken once per pattern. Target decides whether an
// exclude applies to a folder or a file, GroupKey which includes are alternatives.
struct TPatternFacts {
  bool Active;
  TPatternType Type;
  TShellColumnId Target;
  TShellColumnId GroupKey;
};

TPatternFacts FactsOf(const IPattern& pPattern, const TCustomPattern* pCustom) {
  // Type, target and group key come from the prepared form, which spares computing the group key
  // for each item. The active flag is asked live, so switching a pattern off takes effect in the
  // next walk without a new snapshot.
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

// Has to be constructed before Snapshot is called. With sequentially consistent operations on both
// sides, either PublishLocked sees this walk counted and keeps the retired snapshots, or the walk
// reads the new snapshot.
TPatternList::TWalk::TWalk(const TPatternList& pList) : fList(pList) {
  fList.fWalkers.fetch_add(1, std::memory_order_seq_cst);
}

// The release order makes the walk's reads of the snapshot complete before a publisher that sees
// the lowered count frees it.
TPatternList::TWalk::~TWalk() {
  fList.fWalkers.fetch_sub(1, std::memory_order_release);
}

// The reference is valid only while this TWalk lives. Each call loads the pointer anew and may
// return a later snapshot, so callers fetch it once and use the same one for the whole loop.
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

// Matches a bare path, with no item to ask for folder state, so every active exclude pattern is
// tried here without the ExcludeRejects test. The result is false at the first matching exclude,
// otherwise true when each group of includes has a match.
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

// Matches an item with its metadata. The fMatchesAll shortcut comes before the null test, so a
// list that matches everything returns true even for a null enumerator, and it does so without
// asking for the pattern services.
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
  // During a traversal the question for a folder is whether to go into it, not whether it matches
  // by itself. A folder "docs" is thus not turned down for failing an include such as "*.txt" that
  // is meant for the files below it.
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
      // The cheap target test comes first, so a pattern that cannot remove this kind of item is
      // not run at all.
      if (ExcludeRejects(facts.Target, isFolder) && RawMatches(snapshot, i, item))
        return false;
      continue;
    }
    const TShellColumnId& key = facts.GroupKey;
    // Skipping a group that already matched saves the cost of further patterns. With includes
    // "*.txt" and "*.md" on the file name, "a.txt" needs only the first test.
    if (groups.Matched(key))
      continue;
    groups.Seen(key, RawMatches(snapshot, i, item));
  }
  if (!anyActive)
    return emptyMatchesAll;
  return groups.AllMatched();
}

// Answers whether a traversal should leave out what lies below the item. Null and anything that is
// not a folder give true, as there is nothing to go into. With no active pattern the result is
// false and the traversal goes on.
bool TPatternList::StopTraversing(const std::shared_ptr<IHierarchicalBase>& pEnumerator) {
  if (!pEnumerator)
    return true;
  IPatternServices& services = RequireServices("IPatterns.StopTraversing");
  IMetaDataFormatter& item = services.AsFormatter(*pEnumerator);
  if (!services.IsFolder(item))
    return true;
  const TWalk walk(*this);
  const TSnapshot& snapshot = walk.Snapshot();
  // restricted records that an active include on ptaFullPath exists, reachable that at least one
  // of them can still match at or below this folder. Only restricted without reachable stops the
  // traversal; includes on other targets do not limit where it goes.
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
      // One reachable pattern is enough, so later ones are not asked. The loop still runs to its
      // end because a later exclude pattern can stop the traversal.
      if (!reachable) {
        // The path is fetched only when the first full-path include needs it, then reused for the
        // others.
        if (fullPath.empty())
          fullPath = services.GetFullPath(item);
        reachable = snapshot.Patterns[i]->FullPathCanBeReached(fullPath);
      }
    }
  }
  return restricted && !reachable;
}

// Returns the first active pattern, in list order, that matches by itself. It may be an exclude
// pattern, and groups are not considered, so a result other than null does not mean that Matches
// is true. With automatic sorting the first is the cheapest.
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

// Hands over the active patterns in list order, include and exclude alike.
std::shared_ptr<IExpression> TPatternList::ToExpression() const {
  IPatternServices& services = RequireServices("IPatterns.ToExpression");
  std::vector<std::shared_ptr<IPattern>> active;
  for (const auto& pattern : ToArray())
    if (pattern->GetActive())
      active.push_back(pattern);
  return services.PatternsToExpression(active);
}

// Switches off active patterns that report themselves invalid, but keeps them in the list.
// Patterns without IValidate are left alone. The snapshot needs no renewal; only fMatchesAll has
// to be worked out again, as the set of active patterns has changed.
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

// A null pointer means no patterns of that kind. As both are null the list is empty and, made with
// false for the empty-list flag, matches nothing. A "(+)" or "(-)" at the start of a string
// overrides the type given here.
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

// Splits at the delimiter and at every character up to the blank, line ends included, and runs of
// separators count as one. The text a b,"c d" with ',' gives a, b and c d. Inside quotes
// separators are kept and a doubled quote stands for one.
std::vector<std::string> TPatternList::SplitDelimitedText(std::string_view pText, char pDelimiter) {
  std::vector<std::string> items;
  size_t pos = 0;
  auto isSeparator = [&](char pChar) {
    return pChar == pDelimiter || static_cast<unsigned char>(pChar) <= ' ';
  };
  while (pos < pText.size()) {
    while (pos < pText.size() && isSeparator(pText[pos]))
      ++pos;
    // Trailing separators have used up the text; without this test the code below would read past
    // its end.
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
    // Text directly after a closing quote belongs to the same item: "a b"c gives a bc. An opening
    // quote without its closing one takes in the rest of the text.
    while (pos < pText.size() && !isSeparator(pText[pos]))
      item += pText[pos++];
    items.push_back(std::move(item));
  }
  return items;
}

// Picks the reader by the extension, whatever its letter case: ".txt" is split at commas, ".csv"
// at pListSeparator, and any other extension is read as an XML settings document. LoadFromFile
// raises EInOutError when that document cannot be read.
std::shared_ptr<TPatternList> TPatternList::CreateFromFile(std::string_view pImportFileFullPath,
                                                           TPatternType pDefaultPatternType,
                                                           char pListSeparator) {
  auto list = std::make_shared<TPatternList>(false, pDefaultPatternType, false);
  // Blank lines are skipped because Add raises on them. Prefixes in a line are honoured, so one
  // file can hold both include and exclude patterns whatever the default type is.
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
    // Patterns that do not implement IXMLSerializable are passed over and leave no trace in the
    // output.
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

// Adds a pattern unless an equal one is present, where equality leaves the active flag out. A null
// pattern raises EArgumentNilException. The list keeps the given object itself, not a copy.
void TPatternList::Add(const std::shared_ptr<IPattern>& pPattern) {
  if (!pPattern)
    throw EArgumentNilException("pPattern");
  {
    TWriteLock lock(fLock);
    auto present = std::find_if(fList.begin(), fList.end(), [&](const auto& pPresent) {
      return pPresent->Equals(pPattern.get(), false);
    });
    // For a duplicate the present pattern stays and is at most switched on. Adding an active
    // "*.txt" to a list with an inactive "*.txt" activates that one and drops the new object;
    // adding an inactive one changes nothing.
    if (present != fList.end()) {
      if (!pPattern->GetActive() || (*present)->GetActive())
        return;
      (*present)->SetActive(true);
    } else {
      AppendLocked(pPattern);
    }
  }
  // Outside the block so that the write lock is released first; the recomputation takes the same
  // lock for reading.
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
  // Reached only by a value outside the three enumerators, as each case returns.
  throw UnknownEnum(pPatternClass);
}

// Reads one pattern from its text form: an optional "<||" for inactive, then an optional "(+)" or
// "(-)" that overrides pPatternType, then the pattern. "<||(-)*.tmp" becomes an inactive exclude
// wildcard "*.tmp". The order of the prefixes is fixed and matches what ToString writes. Blank
// text raises EInvalidArgumentValue.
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
  // The slashes select a regular expression and a trailing "/i" makes it ignore case: "/ab+/i"
  // loses its first slash, then "/i", leaving "ab+". Text in double quotes becomes an exact
  // pattern without the quotes, and everything else a wildcard.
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
  // Set before the pattern goes into the list, because Add looks at the flag when it meets a
  // duplicate.
  pattern->SetActive(active);
  Add(pattern);
}

// Cuts at ";" before prefixes are read, so each part may carry its own: "*.txt;(-)*.tmp" with the
// include type gives one include and one exclude pattern.
void TPatternList::AddStrings(std::string_view pStrings, TPatternType pPatternType) {
  AddStrings(SplitPatternText(pStrings), pPatternType);
}

void TPatternList::AddStrings(const std::vector<std::string>& pStrings, TPatternType pPatternType) {
  TUpdateScope update(*this);
  for (const std::string& line : pStrings)
    if (!Trim(line).empty())
      Add(line, pPatternType);
}

// The outer update spans clearing and adding, so fMatchesAll is not recomputed for the list while
// it is empty in between.
void TPatternList::AssignStrings(const std::vector<std::string>& pStrings) {
  TUpdateScope update(*this);
  Clear();
  AddStrings(pStrings, fDefaultPatternType);
}

void TPatternList::Assign(const std::shared_ptr<IPatterns>& pSource, bool pActiveOnly) {
  // Assigning the list to itself has to stop here, as Clear would otherwise empty the source
  // before it is copied.
  if (pSource.get() == this)
    return;
  TUpdateScope update(*this);
  Clear();
  // Only a TPatternList source passes on its two flags; from another implementation of IPatterns
  // just the patterns are taken. A null source leaves this list empty, since AddRange then adds
  // nothing.
  if (auto list = std::dynamic_pointer_cast<TPatternList>(pSource)) {
    SetEmptyPatternListMatchesAll(list->GetEmptyPatternListMatchesAll());
    SetAutoSort(list->GetAutoSort());
  }
  AddRange(pSource, pActiveOnly);
  Sanitize();
}

// Appends copies without looking for duplicates, unlike Add. The copies are made before the write
// lock is taken, so the source may be this very list, whose ToArray needs the same lock.
void TPatternList::AddRange(const std::shared_ptr<IPatterns>& pSource, bool pActiveOnly) {
  if (!pSource)
    return;
  // Copies, so that changing a pattern of one list (a saved search, the
  // settings' filter) never changes another list behind its back.
  std::vector<std::shared_ptr<IPattern>> copies;
  for (const auto& pattern : pSource->ToArray())
    if (!pActiveOnly || pattern->GetActive())
      copies.push_back(pattern->Clone());
  // The order of these two declarations matters: the lock is destroyed first, so the recomputation
  // started by the end of the update finds fLock free.
  TUpdateScope update(*this);
  TWriteLock lock(fLock);
  for (auto& copy : copies)
    fList.push_back(std::move(copy));
  if (fAutoSort)
    SortLocked();
  PublishLocked();
}

// Swapping the vector out keeps the time under the lock short and lets patterns be destroyed when
// no lock is held. A walk that is still running keeps its patterns through its own snapshot.
void TPatternList::Clear() {
  std::vector<std::shared_ptr<IPattern>> removed; // released after the lock
  {
    TWriteLock lock(fLock);
    removed.swap(fList);
    PublishLocked();
  }
  RecomputeMatchesAll();
}

// Removes the first pattern equal to the given one, the active flag left out, and returns false
// when there is none.
bool TPatternList::Remove(const IPattern& pPattern) {
  std::shared_ptr<IPattern> removed;
  {
    TWriteLock lock(fLock);
    auto found = std::find_if(fList.begin(), fList.end(), [&](const auto& pPresent) {
      return pPresent->Equals(&pPattern, false);
    });
    if (found == fList.end())
      return false;
    // Keeps the pattern alive until the method returns, since pPattern may refer to this very
    // object. It also moves a final destruction out of the lock.
    removed = *found;
    fList.erase(found);
    PublishLocked();
  }
  RecomputeMatchesAll();
  return true;
}

// Raises EArgumentOutOfRangeException for a negative index or one at or past the end. The sign is
// tested before the cast, which would turn -1 into a huge number.
std::shared_ptr<IPattern> TPatternList::GetItem(int32_t pIndex) const {
  TReadLock lock(fLock);
  if (pIndex < 0 || static_cast<size_t>(pIndex) >= fList.size())
    throw EArgumentOutOfRangeException("List index out of bounds (" + std::to_string(pIndex) + ")");
  return fList[static_cast<size_t>(pIndex)];
}

// Compares only the pattern text, regardless of letter case. Target, type and active flag play no
// part, so the first of several patterns with the same text is returned, or -1.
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

// Compares the lists without regard to order, but with the active flag of each pattern. The lists'
// own flags, such as automatic sorting, are not compared. Null is not equal to any list, not even
// an empty one.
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
    // Empties the used place so that it cannot match again. With ours {A, B} and theirs {A, A} the
    // second A finds only B and the result is false.
    match->reset();
  }
  return true;
}

// Looks at active patterns only. Empty targets or types do not restrict, so with both empty it
// tells whether the list has an active pattern at all.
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
  // An empty argument selects nothing here, in contrast to Contains, so that it cannot switch the
  // whole list on or off.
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

// Stored before the recomputation, which starts from this flag. Matches also reads it directly for
// lists without an active pattern.
void TPatternList::SetEmptyPatternListMatchesAll(bool pValue) {
  fEmptyPatternListMatchesAll.store(pValue);
  RecomputeMatchesAll();
}

bool TPatternList::GetAutoSort() const {
  TReadLock lock(fLock);
  return fAutoSort;
}

// Switching it on sorts the present patterns at once; switching it off leaves them in their
// current order and only later additions go to the end.
void TPatternList::SetAutoSort(bool pValue) {
  TWriteLock lock(fLock);
  if (pValue && !fAutoSort) {
    SortLocked();
    PublishLocked();
  }
  fAutoSort = pValue;
}

// Joins the chosen patterns in list order, each with its prefixes in the order that Add reads
// them: "<||" first, then the type.
std::string TPatternList::ToString(const TPatternsToStringRepresentationOptions& pOptions) const {
  const TPatternTypes onlyInclude{TPatternType::ptyInclude};
  const TPatternTypes onlyExclude{TPatternType::ptyExclude};
  // The type prefix is left out only when exactly one type was asked for, as all entries then
  // share it. An empty set stands for both types and so keeps the prefix.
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
  // Every written pattern is followed by the delimiter, so the last one is cut off here. Adding it
  // between patterns instead would need to know which later ones are filtered out.
  if (!pOptions.fDelimiter.empty() && EndsWithText(text, pOptions.fDelimiter))
    text.resize(text.size() - pOptions.fDelimiter.size());
  return text;
}

// The short form takes active patterns of all targets and both types. As the type set is empty,
// each entry starts with "(+)" or "(-)".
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

// Reads the list from a section and replaces the present patterns. False means the section is
// missing, the items are damaged, or the stored list has no items; in that last case the list has
// been emptied all the same.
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
      // These two names are skipped because they are entries of the older form that are not
      // patterns.
      if (line == "ClassName" || line == "EmptyPatternsMatchAll" || Trim(line).empty())
        continue;
      // One bad line is reported and left out, and the lines after it are still read.
      try {
        Add(line, fDefaultPatternType);
      } catch (const EInvalidArgumentValue& error) {
        ReportConvertError(pReader, "Item", error.what());
      }
    }
    return read;
  }
  // Items are collected here first and the list is touched only after the loop. That is what
  // allows the present patterns to stay when nothing could be read.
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

// The names are plain texts, separate from the C++ class names: renaming a class leaves its
// registered name as it was.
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
