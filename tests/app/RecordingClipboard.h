// A clipboard for the application shell's tests: it keeps every change.
#pragma once

#include "ui/Clipboard.h"

#include <optional>
#include <string>
#include <vector>

namespace norvane::test {

class TRecordingClipboard : public IVellClipboard {
public:
  std::vector<std::string> Formats() override { return {}; }
  std::optional<std::string> Data(std::string_view) override { return std::nullopt; }
  std::string Text() override { return {}; }
  void SetContent(std::vector<TClipboardItem> pItems) override { fChanges.push_back(pItems); }
  void AddContent(std::vector<TClipboardItem> pItems) override { fChanges.push_back(pItems); }
  /// Every SetContent and AddContent, in order.
  std::vector<std::vector<TClipboardItem>> fChanges;
};

} // namespace norvane::test
