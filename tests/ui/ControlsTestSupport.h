// Helpers of the control tests: a no-GUI scope that records what the error
// dialogs would have shown (the event log), a clipboard that another program
// may hold for a while on a clock of the test's own, an address opener that
// records instead of starting a browser, a sink that records the exceptions
// handed to the program's handler, and a translation catalogue made in
// memory.
#pragma once

#include "foundation/Exceptions.h"
#include "platform/Diagnostics.h"
#include "services/WindowsEventLog.h"
#include "settings/GlobalOptionsCommon.h"
#include "ui/Clipboard.h"
#include "ui/Dialogs.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norvane::test {

/// No GUI while it lives; Texts() are the event-log entries of the dialogs
/// that would have been shown.
class TNoGuiDialogs {
public:
  TNoGuiDialogs() : fRecorder(std::make_shared<TRecorder>()) {
    TVELLCommonGlobalOptions::NoGUIMode();
    TProcessState::SetNoGui(true);
    SetEventLogWriter(fRecorder);
  }
  ~TNoGuiDialogs() {
    SetEventLogWriter(nullptr);
    TProcessState::SetNoGui(false);
  }
  TNoGuiDialogs(const TNoGuiDialogs&) = delete;
  TNoGuiDialogs& operator=(const TNoGuiDialogs&) = delete;

  std::vector<std::string> Texts() {
    std::lock_guard lock(fRecorder->Lock);
    return fRecorder->Texts;
  }

private:
  struct TRecorder : IEventLogWriter {
    std::mutex Lock;
    std::vector<std::string> Texts; // Guarded by Lock.
    bool Write(std::string_view, int, std::string_view pText) override {
      std::lock_guard lock(Lock);
      Texts.emplace_back(pText);
      return true;
    }
  };
  std::shared_ptr<TRecorder> fRecorder;
};

/// A clipboard in memory that another program holds until the test's clock
/// passes LockedUntilMs; the clipboard's pauses advance that clock. Installed
/// as the program's clipboard while it lives.
class TFakeClipboard : public IVellClipboard, public std::enable_shared_from_this<TFakeClipboard> {
public:
  uint64_t NowMs = 0;
  uint64_t LockedUntilMs = 0;
  /// Also fail the attempt to obtain the clipboard object while locked.
  bool LockObtaining = false;
  std::vector<TClipboardItem> Content;
  /// Every change attempted, as the MIME types of its first item.
  std::vector<std::string> Attempts;
  std::vector<uint32_t> Pauses;

  static std::shared_ptr<TFakeClipboard> Install() {
    auto clipboard = std::make_shared<TFakeClipboard>();
    std::weak_ptr<TFakeClipboard> weak = clipboard;
    SetClipboardProvider([weak]() -> std::shared_ptr<IVellClipboard> {
      auto self = weak.lock();
      if (self->LockObtaining)
        self->CheckLock();
      return self;
    });
    SetClipboardDelay([weak](uint32_t pMs) {
      auto self = weak.lock();
      self->Pauses.push_back(pMs);
      self->NowMs += pMs;
    });
    return clipboard;
  }
  ~TFakeClipboard() override {
    SetClipboardProvider({});
    SetClipboardDelay({});
  }

  std::vector<std::string> Formats() override {
    CheckLock();
    std::vector<std::string> formats;
    for (const TClipboardItem& item : Content)
      formats.push_back(item.MimeType);
    return formats;
  }
  std::optional<std::string> Data(std::string_view pMimeType) override {
    CheckLock();
    for (const TClipboardItem& item : Content)
      if (item.MimeType == pMimeType)
        return item.Data;
    return std::nullopt;
  }
  std::string Text() override { return Data(kMimeTextPlain).value_or(""); }
  void SetContent(std::vector<TClipboardItem> pItems) override {
    Attempts.push_back(pItems.empty() ? std::string() : pItems.front().MimeType);
    CheckLock();
    Content = std::move(pItems);
  }
  void AddContent(std::vector<TClipboardItem> pItems) override {
    CheckLock();
    for (TClipboardItem& item : pItems) {
      std::erase_if(Content, [&](const TClipboardItem& p) { return p.MimeType == item.MimeType; });
      Content.push_back(std::move(item));
    }
  }

private:
  void CheckLock() const {
    if (NowMs < LockedUntilMs)
      throw EClipboardException("Access denied.");
  }
};

/// Records the addresses the program opens, instead of starting a browser.
class TUrlRecorder {
public:
  TUrlRecorder() : fState(std::make_shared<TState>()) {
    TDialog::SetUrlOpener([state = fState](const std::string& pUrl) {
      std::lock_guard lock(state->Lock);
      state->Urls.push_back(pUrl);
      return true;
    });
  }
  ~TUrlRecorder() { TDialog::SetUrlOpener({}); }
  std::vector<std::string> Urls() {
    std::lock_guard lock(fState->Lock);
    return fState->Urls;
  }

private:
  struct TState {
    std::mutex Lock;
    std::vector<std::string> Urls; // Guarded by Lock.
  };
  std::shared_ptr<TState> fState;
};

/// Records the exceptions handed to the program's exception handler (and
/// the debug-log lines) while it lives.
class TExceptionRecorder {
public:
  TExceptionRecorder() : fSink(std::make_shared<TSink>()), fPrevious(GetMessageSink()) {
    SetMessageSink(fSink);
  }
  ~TExceptionRecorder() { SetMessageSink(fPrevious); }
  TExceptionRecorder(const TExceptionRecorder&) = delete;
  TExceptionRecorder& operator=(const TExceptionRecorder&) = delete;
  /// "context: message" of every exception.
  std::vector<std::string> Exceptions() {
    std::lock_guard lock(fSink->Lock);
    return fSink->Exceptions;
  }
  std::vector<std::string> Messages() {
    std::lock_guard lock(fSink->Lock);
    return fSink->Messages;
  }

private:
  struct TSink : IMessageSink {
    std::mutex Lock;
    std::vector<std::string> Exceptions; // Guarded by Lock.
    std::vector<std::string> Messages;   // Guarded by Lock.
    void Write(std::string_view pMessage, TMessageLevel, std::string_view) override {
      std::lock_guard lock(Lock);
      Messages.emplace_back(pMessage);
    }
    void HandleException(std::exception_ptr pException, std::string_view pContext) override {
      std::string text;
      try {
        std::rethrow_exception(pException);
      } catch (const std::exception& e) {
        text = e.what();
      } catch (...) {
        text = "unknown";
      }
      std::lock_guard lock(Lock);
      Exceptions.push_back(std::string(pContext) + ": " + text);
    }
    bool DebugLogActive() const override { return true; }
    void DebugLog(std::string_view pText, int) override {
      std::lock_guard lock(Lock);
      Messages.emplace_back(pText);
    }
  };
  std::shared_ptr<TSink> fSink;
  std::shared_ptr<IMessageSink> fPrevious;
};

/// A gettext catalogue (.mo bytes) of the pairs original, translation.
inline std::vector<uint8_t> MoCatalogue(std::vector<std::pair<std::string, std::string>> pPairs) {
  std::sort(pPairs.begin(), pPairs.end());
  const auto count = static_cast<uint32_t>(pPairs.size());
  std::vector<uint8_t> data;
  auto put = [&](uint32_t pValue) {
    for (int i = 0; i < 4; ++i)
      data.push_back(static_cast<uint8_t>(pValue >> (8 * i)));
  };
  const uint32_t originals = 28;
  const uint32_t translations = originals + 8 * count;
  const uint32_t strings = translations + 8 * count;
  for (uint32_t value : {0x950412deu, 0u, count, originals, translations, 0u, 0u})
    put(value);
  std::string pool;
  std::vector<std::pair<uint32_t, uint32_t>> entries;
  for (const auto& [original, translated] : pPairs) {
    entries.emplace_back(static_cast<uint32_t>(original.size()),
                         strings + static_cast<uint32_t>(pool.size()));
    pool += original + '\0';
  }
  for (const auto& [original, translated] : pPairs) {
    entries.emplace_back(static_cast<uint32_t>(translated.size()),
                         strings + static_cast<uint32_t>(pool.size()));
    pool += translated + '\0';
  }
  for (const auto& [length, offset] : entries) {
    put(length);
    put(offset);
  }
  data.insert(data.end(), pool.begin(), pool.end());
  return data;
}

} // namespace norvane::test
