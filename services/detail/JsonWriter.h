// A small writer of compact JSON text (objects, arrays, strings, integers,
// Booleans) for the telemetry posts; no JSON library is part of the build.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::detail {

/// Builds one JSON text. Strings are UTF-8; characters below 32 and above
/// 127 are written as \u escapes (surrogate pairs beyond U+FFFF), so the
/// text is plain ASCII; bytes that are no UTF-8 become U+FFFD. Members and
/// elements are separated automatically. Not thread-safe (one per text).
class TJsonWriter {
public:
  TJsonWriter& BeginObject();
  TJsonWriter& EndObject();
  TJsonWriter& BeginArray();
  TJsonWriter& EndArray();
  /// The name of the next member.
  TJsonWriter& Key(std::string_view pName);
  TJsonWriter& String(std::string_view pValue);
  TJsonWriter& Integer(int64_t pValue);
  TJsonWriter& Boolean(bool pValue);

  const std::string& Text() const { return fText; }

  /// pValue as a JSON string literal, quotes included.
  static std::string Quote(std::string_view pValue);

private:
  void BeforeValue();

  std::string fText;
  /// Per open container: whether it has an element yet.
  std::vector<bool> fHasElement;
  bool fAfterKey = false;
};

} // namespace norvane::detail
