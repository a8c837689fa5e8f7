// Bob Jenkins' lookup3 hash (hashlittle), the hash of column ids in the
// program's dictionaries and sets; kept apart so it can be checked against
// the published test vectors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norvane::detail {

/// hashlittle of pLength bytes with the initial value pInitial, the same on
/// every platform (the bytes are read as little-endian words). Pure.
uint32_t HashLittle(const void* pKey, size_t pLength, uint32_t pInitial) noexcept;

} // namespace norvane::detail
