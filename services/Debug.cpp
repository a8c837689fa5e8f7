#include "services/Debug.h"

#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "services/ApplicationHelper.h"
#include "services/MessageManager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace norvane {
namespace {

// -1 until the command line was read or SetActive was called.
std::atomic<int> gActive{-1};
std::atomic<int> gIndentation{0};

} // namespace

bool TDebug::HasDebugSwitch(const std::vector<std::string>& pArguments) {
  for (const std::string& argument : pArguments) {
    if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-'))
      continue;
    std::string_view name = std::string_view(argument).substr(1);
    name = name.substr(0, name.find_first_of(":="));
    if (SameText(name, "DEBUGLOG") || SameText(name, "DEBUGMODE"))
      return true;
  }
  return false;
}

bool TDebug::IsActive() noexcept {
  int active = gActive.load();
  if (active >= 0)
    return active == 1;
  bool fromCommandLine = false;
  try {
    fromCommandLine = HasDebugSwitch(TApplicationHelper::GetCommandLineArguments());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "debug log: command line not readable: %s\n", e.what());
  }
  int expected = -1;
  gActive.compare_exchange_strong(expected, fromCommandLine ? 1 : 0);
  return gActive.load() == 1;
}

void TDebug::SetActive(bool pActive) noexcept { gActive.store(pActive ? 1 : 0); }

void TDebug::Log(std::string_view pMessage, int pIndentChange) noexcept {
  if (!IsActive())
    return;
  try {
    int indentation = gIndentation.load();
    if (pIndentChange > 0) {
      int raised = 0;
      do
        raised = std::min(indentation + std::min(pIndentChange, cMaxIndentation), cMaxIndentation);
      while (!gIndentation.compare_exchange_weak(indentation, raised));
      indentation = raised;
    }
    std::string line(static_cast<size_t>(indentation), ' ');
    line += pMessage;
    if (pIndentChange < 0) {
      int current = gIndentation.load();
      int lowered = 0;
      do
        lowered = std::max(current + std::max(pIndentChange, -cMaxIndentation), 0);
      while (!gIndentation.compare_exchange_weak(current, lowered));
    }
    TCommonMessageManager::WriteDebug(line);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "debug log failed: %s\n", e.what());
  }
}

void TDebug::LogException(std::string_view pMessage, const std::exception* pException,
                          int pIndentChange) noexcept {
  if (!IsActive())
    return;
  try {
    if (!pException) {
      Log(pMessage, pIndentChange);
      return;
    }
    std::string text = TMessageManager::ExceptionToText(*pException);
    text += "\r\n";
    text += pMessage;
    Log(text, pIndentChange);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "debug log failed: %s\n", e.what());
  }
}

void TDebug::LogException(const std::exception& pException) noexcept {
  LogException({}, &pException, 0);
}

int TDebug::Indentation() noexcept { return gIndentation.load(); }

void TDebug::ResetIndentation() noexcept { gIndentation.store(0); }

} // namespace norvane
