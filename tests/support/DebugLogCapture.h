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
/// destruction of the guard Install hands out. Messages and reported
/// exceptions are always kept in Messages(); Lines() holds the debug log and,
/// unless the capture was made with pMessagesInLines false, the messages too
/// (in the order they came). Thread-safe.
class TDebugLogCapture : public IMessageSink {
public:
  explicit TDebugLogCapture(bool pMessagesInLines = true) : fMessagesInLines(pMessagesInLines) {}

  /// Installs a capture; the returned guard restores the previous sink.
  static std::shared_ptr<TDebugLogCapture> Install(bool pMessagesInLines = true) {
    return InstallCapture(std::make_shared<TDebugLogCapture>(pMessagesInLines));
  }
  /// Makes pCapture the sink, remembering the one it replaces.
  template <class TCapture>
  static std::shared_ptr<TCapture> InstallCapture(std::shared_ptr<TCapture> pCapture) {
    pCapture->fPrevious = GetMessageSink();
    SetMessageSink(pCapture);
    return pCapture;
  }
  void Uninstall() { SetMessageSink(fPrevious); }

  void Write(std::string_view pMessage, TMessageLevel, std::string_view) override {
    AddMessage(std::string(pMessage));
  }
  void HandleException(std::exception_ptr pException, std::string_view pContext) override {
    AddMessage(std::string(pContext) + ": " + DescribeException(pException));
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
  std::vector<std::string> Messages() const {
    std::lock_guard lock(fLock);
    return fMessages;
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
  void AddMessage(std::string pText) {
    std::lock_guard lock(fLock);
    if (fMessagesInLines)
      fLines.push_back(pText);
    fMessages.push_back(std::move(pText));
  }

  const bool fMessagesInLines;
  mutable std::mutex fLock;
  std::vector<std::string> fLines;    // Guarded by fLock.
  std::vector<std::string> fMessages; // Guarded by fLock.
  std::shared_ptr<IMessageSink> fPrevious;
};

/// Uninstalls the capture when it leaves scope.
struct TDebugLogCaptureScope {
  std::shared_ptr<TDebugLogCapture> Capture = TDebugLogCapture::Install();
  ~TDebugLogCaptureScope() { Capture->Uninstall(); }
  TDebugLogCapture* operator->() const { return Capture.get(); }
};

} // namespace norvane::test
