// The translation catalogues compiled into the program: a table that the build
// generates from locale/*.po (msgfmt, then the .mo bytes as arrays).
#pragma once

#include <cstddef>
#include <span>

namespace norvane::detail {

/// One embedded .mo file and the language id it translates to ("de").
struct TEmbeddedCatalogue {
  const char* Language;
  const unsigned char* Data;
  size_t Size;
};

/// The embedded catalogues; empty in a build without them. Thread-safe
/// (constant data).
std::span<const TEmbeddedCatalogue> EmbeddedCatalogues() noexcept;

} // namespace norvane::detail
