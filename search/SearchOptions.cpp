// The options of one search start and the preparations of a condition tree
// for one root (file-type limitation, content conditions bound to a further
// condition).
#include "search/SearchOptions.h"

#include "foundation/PathUtils.h"
#include "search/Expressions.h"
#include "search/ExpressionsColumns.h"
#include "settings/PatternLists.h"

#include <typeinfo>
#include <utility>

namespace norvane {

// Holds the condition tree, the path list and the flags of one search start, and prepares
// condition trees for one root. Both ways of building options from given values end in the
// three-argument constructor, so its null tests cover ForPaths too. Only the flag byte changes
// afterwards, through atomic operations, so threads can share one object without a lock. The two
// tree operations are static and use none of that state: one collects file types from a tree, the
// other rewrites a tree in place.
std::string_view EnumTypeName(TSearchFlag) {
  return "TSearchFlag";
}

std::string_view EnumIdentifier(TSearchFlag pValue) {
  switch (pValue) {
  case TSearchFlag::Includefiles:
    return "Includefiles";
  case TSearchFlag::IncludeFolders:
    return "IncludeFolders";
  case TSearchFlag::ExcludeSubfolders:
    return "ExcludeSubfolders";
  case TSearchFlag::WaitForMft:
    return "WaitForMft";
  case TSearchFlag::MatchNormalizedText:
    return "MatchNormalizedText";
  case TSearchFlag::MultiThreading:
    return "MultiThreading";
  }
  // Reached only by a value outside the enumeration, such as a cast number; the answer is then an
  // empty view.
  return {};
}

namespace {

// The flags are members of ordinals 0 to 5: they fit the one byte.
uint8_t FlagBits(TSearchFlags pFlags) {
  // Ordinal n becomes bit n, so Includefiles with WaitForMft gives 1 + 8 = 9. A member of ordinal
  // 8 or higher would be masked away here without an error.
  return static_cast<uint8_t>(pFlags.Bits() & 0xFF);
}

} // namespace

TMftSearchOptions::TMftSearchOptions()
    : fSearchExpression(std::make_shared<TExpressionAnd>()),
      fSearchPaths(std::make_shared<TPatternList>(true, TPatternType::ptyInclude, true)) {}

TMftSearchOptions::TMftSearchOptions(std::shared_ptr<IExpression> pSearchExpression,
                                     std::shared_ptr<IPatterns> pSearchPaths, TSearchFlags pFlags)
    : fSearchExpression(std::move(pSearchExpression)), fSearchPaths(std::move(pSearchPaths)),
      fFlags(FlagBits(pFlags)) {
  // Every work item reads both without a test; a null one would crash a
  // worker thread far from the caller's mistake.
  if (!fSearchExpression)
    throw EArgumentNilException("pSearchExpression");
  // The tests read the fields because the parameters have already been moved from.
  if (!fSearchPaths)
    throw EArgumentNilException("pSearchPaths");
}

std::shared_ptr<TMftSearchOptions>
TMftSearchOptions::ForPaths(std::shared_ptr<IExpression> pSearchExpression,
                            const std::vector<std::string>& pPaths, TSearchFlags pFlags) {
  auto paths = std::make_shared<TPatternList>(true, TPatternType::ptyInclude, true);
  // Each BeginUpdate needs its EndUpdate, also when an allocation or Add throws; hence the catch
  // block that closes the update and rethrows.
  paths->BeginUpdate();
  try {
    for (const std::string& path : pPaths) {
      if (path.empty())
        continue;
      // Locations, not masks: a folder may be named "a*b", and "Docs" and
      // "docs" are two folders.
      std::string text = TPath::EndsWithPathDelimiter(path) ? path : path + '/';
      paths->Add(std::make_shared<TLocationPattern>(text, TPatternType::ptyInclude));
    }
  } catch (...) {
    paths->EndUpdate();
    throw;
  }
  paths->EndUpdate();
  return std::make_shared<TMftSearchOptions>(std::move(pSearchExpression), std::move(paths),
                                             pFlags);
}

void TMftSearchOptions::SetFlags(TSearchFlags pValue) {
  fFlags.store(FlagBits(pValue), std::memory_order_release);
}

void TMftSearchOptions::IncludeFlags(TSearchFlags pValue) {
  // A load followed by a store could lose a bit that another work item sets in between; fetch_or
  // cannot.
  fFlags.fetch_or(FlagBits(pValue), std::memory_order_acq_rel);
}

TSearchFlags TMftSearchOptions::GetFlags() const {
  return TSearchFlags::FromBits(fFlags.load(std::memory_order_acquire));
}

std::shared_ptr<IMftSearchOptions> TMftSearchOptions::Clone() const {
  // The flags are read once, so later changes to either object's flags do not reach the other.
  return std::make_shared<TMftSearchOptions>(fSearchExpression->Clone(), fSearchPaths, GetFlags());
}

bool TMftSearchOptions::HasFileTypeLimitation(const std::shared_ptr<IExpression>& pExprToCheck,
                                              std::shared_ptr<IExpression>& pCollectedTypes) {
  bool result = false;
  std::shared_ptr<IExpression> collected = std::make_shared<TExpressionAnd>();
  TExpressionHelper::ForEachExpression(
      pExprToCheck, [&](const std::shared_ptr<IExpression>& pNode) {
        if (!pNode || !pNode->GetActive())
          return;
        // Exactly these classes: descendants (parent-folder names, file
        // content) say nothing about the type of the file itself.
        const IExpression& node = *pNode;
        // typeid on a reference yields the class of the object itself, whereas a dynamic_cast
        // alone would accept descendants too.
        const std::type_info& type = typeid(node);
        if (type == typeid(TStringExpression)) {
          const auto& condition = dynamic_cast<const TStringExpression&>(*pNode);
          std::string extension = TPath::ExtractFileExtension(condition.GetValue(), 32);
          if (!extension.empty()) {
            result = true;
            collected = collected->OrWith(std::make_shared<TFileTypeGroupExpression>(
                std::move(extension), TStringOperator::Equals, false));
          }
        } else if (type == typeid(TFileTypeGroupExpression)) {
          result = true;
          collected = collected->OrWith(pNode);
        }
      });
  // Assigned after the walk, so the caller's variable keeps its old value if the walk throws.
  pCollectedTypes = std::move(collected);
  return result;
}

void TMftSearchOptions::ApplyExpressionToContentExpressions(
    const std::shared_ptr<IExpression>& pExpressionToUpdate,
    const std::shared_ptr<IExpression>& pContExprToApply) {
  auto multi = std::dynamic_pointer_cast<IMultiExpression>(pExpressionToUpdate);
  if (!multi)
    return;
  // The new list is built apart because the loop still reads the node's own list; it also keeps
  // the children alive across Clear. Null children are dropped.
  TExpressions updated;
  for (const std::shared_ptr<IExpression>& sub : multi->GetSubExpressions()) {
    if (!sub)
      continue;
    const IExpression& node = *sub;
    if (sub->GetActive() && typeid(node) == typeid(TFileContentExpression)) {
      // With X to apply, OR(name, content) becomes OR(name, AND(content, X)). A second call on the
      // same tree would descend into that AND and bind X again.
      updated.push_back(sub->AndWith(pContExprToApply));
    } else {
      ApplyExpressionToContentExpressions(sub, pContExprToApply);
      updated.push_back(sub);
    }
  }
  multi->Clear();
  for (const std::shared_ptr<IExpression>& sub : updated)
    multi->Add(sub);
}

} // namespace norvane
