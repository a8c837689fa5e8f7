// How the string conditions ask a pattern about an item: the pattern layer's
// item form of Matches and its FullPathCanBeReached, reached through one
// place so that the conditions do not depend on the exact parameter form
// (reference or shared pointer) the pattern interface gives them.
#pragma once

#include "platform/Exceptions.h"
#include "shell/ShellTypes.h"

#include <memory>
#include <optional>
#include <string_view>

namespace norvane::detail {

/// Whether pPattern matches pItem (its pattern type not considered).
/// Raises ENotImplemented when the pattern layer has no item form.
template <typename TPattern> bool PatternMatchesItem(TPattern& pPattern, IMetaDataFormatter& pItem) {
  if constexpr (requires { pPattern.Matches(pItem, false); }) {
    return pPattern.Matches(pItem, false);
  } else if constexpr (requires(std::shared_ptr<IMetaDataFormatter> pShared) {
                         pPattern.Matches(pShared, false);
                       }) {
    // A non-owning pointer: the item outlives the call.
    const std::shared_ptr<IMetaDataFormatter> item(std::shared_ptr<void>(), &pItem);
    return pPattern.Matches(item, false);
  } else {
    throw ENotImplemented("Matching items against patterns is not available");
  }
}

/// Whether anything at or below the folder pFullPath can match pPattern;
/// nullopt when the pattern layer cannot tell (then nothing is pruned).
template <typename TPattern>
std::optional<bool> PatternFullPathCanBeReached(TPattern& pPattern, std::string_view pFullPath) {
  if constexpr (requires { pPattern.FullPathCanBeReached(pFullPath); })
    return pPattern.FullPathCanBeReached(pFullPath);
  else
    return std::nullopt;
}

} // namespace norvane::detail
