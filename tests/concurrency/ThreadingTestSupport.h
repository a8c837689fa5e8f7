// Helpers of the threading tests: a message sink that records what the
// threads report, a gate that holds a worker until the test opens it, and a
// fixture that installs a dispatcher pump driven by the test thread (and one
// that adds a thread pool).
#pragma once

#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadingPool.h"
#include "platform/Diagnostics.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvane::testing {

/// Records messages and handled exceptions. Thread-safe.
class TRecordingSink : public IMessageSink {
public:
  void Write(std::string_view pMessage, TMessageLevel, std::string_view) override {
    std::lock_guard lock(fLock);
    fMessages.emplace_back(pMessage);
  }
  void HandleException(std::exception_ptr pException, std::string_view pContext) override {
    std::lock_guard lock(fLock);
    fExceptions.push_back(std::string(pContext) + ": " + DescribeException(pException));
  }
  bool DebugLogActive() const override { return false; }
  void DebugLog(std::string_view, int) override {}

  std::vector<std::string> Messages() const {
    std::lock_guard lock(fLock);
    return fMessages;
  }
  std::vector<std::string> Exceptions() const {
    std::lock_guard lock(fLock);
    return fExceptions;
  }
  bool HasMessageContaining(const std::string& pText) const {
    std::lock_guard lock(fLock);
    for (const auto& message : fMessages)
      if (message.find(pText) != std::string::npos)
        return true;
    return false;
  }

private:
  mutable std::mutex fLock;
  std::vector<std::string> fMessages;   // Guarded by fLock.
  std::vector<std::string> fExceptions; // Guarded by fLock.
};

/// A one-shot gate: Wait blocks until Open. Thread-safe.
class TGate {
public:
  void Open() {
    {
      std::lock_guard lock(fLock);
      fOpen = true;
    }
    fChanged.notify_all();
  }
  /// True when opened within the time.
  bool Wait(uint64_t pTimeoutMs = 10000) {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, std::chrono::milliseconds(pTimeoutMs), [&] { return fOpen; });
  }
  bool IsOpen() const {
    std::lock_guard lock(fLock);
    return fOpen;
  }

private:
  mutable std::mutex fLock;
  std::condition_variable fChanged;
  bool fOpen = false; // Guarded by fLock.
};

using norvane::test::WaitUntil;

/// Installs a recording sink and a pump whose main thread is the test thread.
class TThreadingFixture : public ::testing::Test {
protected:
  void SetUp() override {
    fSink = std::make_shared<TRecordingSink>();
    SetMessageSink(fSink);
    fPump = std::make_shared<TPumpDispatcher>();
    TDispatcher::Install(fPump);
  }
  void TearDown() override {
    fPump->Close();
    TDispatcher::Install(nullptr);
    SetMessageSink(nullptr);
  }

  std::shared_ptr<TRecordingSink> fSink;
  std::shared_ptr<TPumpDispatcher> fPump;
};

/// TThreadingFixture with a pool (TPool::Create(), default settings),
/// released before the pump and the sink go.
template <typename TPool> class TPoolFixture : public TThreadingFixture {
protected:
  void SetUp() override {
    TThreadingFixture::SetUp();
    fPool = TPool::Create();
  }
  void TearDown() override {
    fPool.reset();
    TThreadingFixture::TearDown();
  }

  std::shared_ptr<TPool> fPool;
};

using TWorkerPoolFixture = TPoolFixture<TWorkerThreadPool>;

} // namespace norvane::testing
