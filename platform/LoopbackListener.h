// A one-shot HTTP listener on 127.0.0.1: the redirect target of a sign-in in
// the desktop's browser. It takes the first request that arrives, answers it
// with a short page and hands the request's target ("/?code=…&state=…") to
// the caller. Bound to the loopback address only, so no other machine can
// reach it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace norvane {

/// Listens on 127.0.0.1 at a port the system picks. Not thread-safe: one
/// owner waits on it.
class TLoopbackListener {
public:
  /// Raises EOSError with the socket's error when no port can be had.
  TLoopbackListener();
  ~TLoopbackListener();
  TLoopbackListener(const TLoopbackListener&) = delete;
  TLoopbackListener& operator=(const TLoopbackListener&) = delete;

  uint16_t Port() const { return fPort; }

  /// Waits for one request and answers pPage (an HTML text) with status 200.
  /// The request target of its first line ("/path?query"); nullopt when
  /// pTimeout passed or pStopRequested (asked every 100 ms or sooner; empty:
  /// never) said true first. A request line longer than 16 KiB, or one that
  /// is no GET, is answered 400 and waited past. Blocking.
  std::optional<std::string> WaitForRequest(std::chrono::milliseconds pTimeout,
                                            const std::function<bool()>& pStopRequested,
                                            const std::string& pPage);

private:
  int fSocket = -1;
  uint16_t fPort = 0;
};

} // namespace norvane
