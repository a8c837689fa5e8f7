// What the patterns (settings/PatternMatching.cpp) and the pattern lists
// (settings/PatternLists.cpp) share: the program's own columns that the
// target rules and the cost order name, the column of a named target, and
// the installed pattern services.
#pragma once

#include "settings/PatternMatching.h"

#include <cstdint>
#include <string_view>

namespace norvane::detail {

// The program's own columns that the target rules and the cost order name.
inline constexpr uint32_t kName = 0, kDisplayPath = 1, kOwner = 12, kAttributes = 13,
                          kDisplayPathWithoutName = 16, kFullPath = 57, kPathWithoutName = 58;

/// The column of a named target; pTarget is a value of the enumeration (no
/// range check: PatternTargetColumn checks outside input).
TShellColumnId Target(TPatternTarget pTarget);

/// The installed pattern services; ENotImplemented naming pOperation until
/// the search engine installed them. Thread-safe, no lock.
IPatternServices& RequireServices(std::string_view pOperation);

} // namespace norvane::detail
