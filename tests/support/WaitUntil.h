// Waiting in tests for something another thread or process does.
#pragma once

#include <chrono>
#include <thread>

namespace norvane::test {

/// Polls pReached until it holds; false only after pBound, which a busy
/// machine never reaches and a hang does.
template <class TPredicate>
bool WaitUntil(TPredicate&& pReached, std::chrono::milliseconds pBound = std::chrono::minutes(2)) {
  const auto deadline = std::chrono::steady_clock::now() + pBound;
  while (!pReached()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

} // namespace norvane::test
