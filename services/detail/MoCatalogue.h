// A reader of compiled GNU gettext catalogues (.mo files) in memory: both byte
// orders, every offset and length checked against the data before it is used.
#pragma once

#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace norvane {

/// A catalogue that is not a readable .mo file (wrong magic, unknown
/// revision, a table or string outside the data, a string without its
/// terminating zero).
NORVANE_DECLARE_EXCEPTION(ECatalogueFormatError, Exception);

namespace detail {

/// The messages of one catalogue, copied out of the file data. Immutable
/// after Parse, so lookups are thread-safe.
class TMoCatalogue {
public:
  /// Reads a whole .mo file. Raises ECatalogueFormatError naming the first
  /// fault; never reads outside pData.
  static TMoCatalogue Parse(std::span<const uint8_t> pData);

  /// The translation of pMessage (with pContext, msgctxt, when not empty);
  /// nullopt when the catalogue has none or its translation is empty. For a
  /// plural entry the singular form.
  std::optional<std::string_view> Lookup(std::string_view pMessage,
                                         std::string_view pContext = {}) const;

  /// The message id whose translation (without context) is pTranslation;
  /// nullopt when none is. Where several share one translation, the
  /// smallest id, so that the answer does not depend on the file's order.
  std::optional<std::string_view> Original(std::string_view pTranslation) const;
  /// True when pMessage is a message id of the catalogue (without context).
  bool HasMessage(std::string_view pMessage) const;

  /// Number of messages, the header entry not counted.
  size_t Count() const noexcept { return fMessages.size(); }

  /// The header entry (the translation of the empty message id).
  const std::string& Header() const noexcept { return fHeader; }

private:
  std::unordered_map<std::string, std::string> fMessages;
  /// Translation -> message id, for the messages without context.
  std::unordered_map<std::string, std::string> fOriginals;
  std::string fHeader;
};

} // namespace detail
} // namespace norvane
