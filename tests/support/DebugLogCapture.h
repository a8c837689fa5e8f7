// Captures the debug log and the messages of the lower layers while a test
// runs, so that tests can look for (or rule out) log lines.
#pragma once

#include "platform/Diagnostics.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::test {

/// Installed by Install(); the previous sink is back after Uninstall or
/// destruction of the guard Install hands out. Thread-safe.
class TDebugLogCapture : public IMessageSink {
public:
  /// Installs a capture; the returned guard restores the previous sink.
  static std::shared_ptr<TDebugLogCapture> Install() {
    auto capture = std::make_shared<TDebugLogCapture>();
    capture->fPrevious = GetMessageSink();
    SetMessageSink(capture);
    return capture;
  }
  void Uninstall() { SetMessageSink(fPrevious); }

  void Write(std::string_view pMessage, TMessageLevel, std::string_view) override {
    std::lock_guard lock(fLock);
    fLines.emplace_back(pMessage);
  }
  void HandleException(std::exception_ptr pException, std::string_view pContext) override {
    std::lock_guard lock(fLock);
    fLines.push_back(std::string(pContext) + ": " + DescribeException(pException));
  }
  bool DebugLogActive() const override { return true; }
  void DebugLog(std::string_view pText, int) override {
    std::lock_guard lock(fLock);
    fLines.emplace_back(pText);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(fLock);
    return fLines;
  }
  /// The lines that begin with pPrefix.
  std::vector<std::string> LinesStartingWith(std::string_view pPrefix) const {
    std::vector<std::string> result;
    for (const std::string& line : Lines())
      if (std::string_view(line).starts_with(pPrefix))
        result.push_back(line);
    return result;
  }
  /// Whether any line holds pText.
  bool AnyLineContains(std::string_view pText) const {
    for (const std::string& line : Lines())
      if (line.find(pText) != std::string::npos)
        return true;
    return false;
  }

private:
  mutable std::mutex fLock;
  std::vector<std::string> fLines; // Guarded by fLock.
  std::shared_ptr<IMessageSink> fPrevious;
};

/// Uninstalls the capture when it leaves scope.
struct TDebugLogCaptureScope {
  std::shared_ptr<TDebugLogCapture> Capture = TDebugLogCapture::Install();
  ~TDebugLogCaptureScope() { Capture->Uninstall(); }
  TDebugLogCapture* operator->() const { return Capture.get(); }
};

} // namespace norvane::test
