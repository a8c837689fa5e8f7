/*
 * Routes log lines, debug lines and caught exceptions from low-level code to one process-wide
 * sink. Each reporting function takes its own reference to the sink through GetMessageSink and
 * calls it after the lock is released. With no sink set, errors and exceptions go to standard
 * error, while other messages and debug lines are dropped.
 */
#include "platform/Diagnostics.h"

#include "platform/Exceptions.h"

#include <cstdio>
#include <mutex>

namespace norvane {
namespace {

std::mutex gSinkLock;
std::shared_ptr<IMessageSink> gSink; // Guarded by gSinkLock.

} // namespace

std::string_view EnumIdentifier(TMessageLevel pLevel) {
  switch (pLevel) {
  case TMessageLevel::mlSilent: return "mlSilent";
  case TMessageLevel::mlError: return "mlError";
  case TMessageLevel::mlWarning: return "mlWarning";
  case TMessageLevel::mlInformation: return "mlInformation";
  case TMessageLevel::mlDetail: return "mlDetail";
  case TMessageLevel::mlDebug: return "mlDebug";
  }
  return {};
}

void SetMessageSink(std::shared_ptr<IMessageSink> pSink) {
  std::lock_guard lock(gSinkLock);
  gSink = std::move(pSink);
}

// The returned copy keeps the sink alive while a caller uses it, even if SetMessageSink replaces
// it meanwhile. Calling the sink outside the lock also lets it log again without deadlocking on
// gSinkLock.
std::shared_ptr<IMessageSink> GetMessageSink() {
  std::lock_guard lock(gSinkLock);
  return gSink;
}

void WriteMessage(std::string_view pMessage, TMessageLevel pLevel,
                  std::string_view pCategory) noexcept {
  try {
    if (auto sink = GetMessageSink()) {
      sink->Write(pMessage, pLevel, pCategory);
    } else if (pLevel == TMessageLevel::mlError) {
      // The precision bounds the output, since a string_view need not be zero-terminated.
      std::fprintf(stderr, "%.*s\n", static_cast<int>(pMessage.size()), pMessage.data());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "message sink failed: %s\n", e.what());
  }
}

void HandleApplicationException(std::exception_ptr pException,
                                std::string_view pContext) noexcept {
  try {
    if (auto sink = GetMessageSink()) {
      sink->HandleException(pException, pContext);
      return;
    }
    std::string text = DescribeException(pException);
    std::fprintf(stderr, "%.*s%s%s\n", static_cast<int>(pContext.size()), pContext.data(),
                 pContext.empty() ? "" : ": ", text.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception handler failed: %s\n", e.what());
  }
}

bool DebugLogActive() noexcept {
  auto sink = GetMessageSink();
  return sink && sink->DebugLogActive();
}

void DebugLog(std::string_view pText, int pIndentChange) noexcept {
  try {
    if (auto sink = GetMessageSink(); sink && sink->DebugLogActive())
      sink->DebugLog(pText, pIndentChange);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "debug log failed: %s\n", e.what());
  }
}

// Rethrows the exception to learn its type, as an exception_ptr cannot be inspected directly. Null
// is answered first because rethrowing it is undefined.
std::string DescribeException(std::exception_ptr pException) {
  if (!pException)
    return {};
  try {
    std::rethrow_exception(pException);
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  } catch (const std::exception& e) {
    return std::string("std::exception: ") + e.what();
  } catch (...) {
    return "unknown exception";
  }
}

} // namespace norvane
