/*
 * Forwards requests about the running program to callbacks installed by the shell, which sit with
 * the modal-start hook in one state behind a mutex. Callbacks are copied under the lock and called
 * after its release, so a callback may itself install hooks without a deadlock. Restart launches
 * the new instance first and only then schedules the end of this one. The command-line methods use
 * none of that state.
 */
#include "services/ApplicationHelper.h"

#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/StringUtils.h"
#include "foundation/SystemProcess.h"
#include "platform/Diagnostics.h"
#include "platform/SystemInfo.h"

#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <mutex>

namespace norvane {

namespace {

constexpr int kTerminateDelayMs = 300;

struct THookState {
  std::mutex Mutex;
  TApplicationHooks Hooks;
  TApplicationHelper::TModalStartHook ModalStart;
};

// Built on first use, so hooks can be installed even during static initialisation.
THookState& Hooks() {
  static THookState state;
  return state;
}

// Returns a copy because a reference would be read after the lock is gone. A caller may thus still
// run a hook that SetHooks has just replaced.
TApplicationHooks CurrentHooks() {
  std::lock_guard lock(Hooks().Mutex);
  return Hooks().Hooks;
}

} // namespace

void TApplicationHelper::SetHooks(TApplicationHooks pHooks) {
  std::lock_guard lock(Hooks().Mutex);
  Hooks().Hooks = std::move(pHooks);
}

// After the swap pHook holds the previous hook. Nested dialogs must put theirs back in reverse
// order.
TApplicationHelper::TModalStartHook TApplicationHelper::SetModalStartHook(TModalStartHook pHook) {
  std::lock_guard lock(Hooks().Mutex);
  std::swap(Hooks().ModalStart, pHook);
  return pHook;
}

void TApplicationHelper::TerminateSecure() {
  DebugLog("Application.TerminateSecure - schedule termination");
  TDelayedProcedure::CreateAndQueue(
      [] {
        DebugLog("Application.TerminateSecure - terminate");
        // Looked up when the delay ends, so a hook installed in the meantime is the one called.
        if (const auto terminate = CurrentHooks().Terminate)
          terminate();
      },
      kTerminateDelayMs, false);
}

bool TApplicationHelper::Restart(bool pElevated, std::string_view pParameters) {
  // Settings are saved before the launch, since the new instance may read them as soon as it
  // starts.
  const TApplicationHooks hooks = CurrentHooks();
  if (hooks.SaveSettingsIfIntended)
    hooks.SaveSettingsIfIntended();
  const std::string executable = TSystemInfo::ExecutablePath();
  bool started = false;
  try {
    started = hooks.StartProgram ? hooks.StartProgram(executable, pParameters, pElevated)
                                 : TProcess::Start(executable, pParameters, false, {}, false,
                                                   pElevated ? "runas" : "");
  } catch (const std::exception& error) {
    // An exception counts as a failed start: started stays false and this instance keeps running.
    WriteMessage(fmt::format("Application.Restart: {}", error.what()), TMessageLevel::mlError);
  }
  if (!started) {
    WriteMessage("Application.Restart: the program did not start again", TMessageLevel::mlDebug);
    return false;
  }
  TerminateSecure();
  return true;
}

size_t TApplicationHelper::PumpMessages() {
  return TDispatcher::ProcessPending();
}

// Unlike in PumpMessages, a std::exception does not reach the caller; the result is then 0, even
// if other calls ran before the failure.
size_t TApplicationHelper::ProcessPaintMessages() {
  try {
    return TDispatcher::ProcessPending();
  } catch (const std::exception& error) {
    DebugLog(fmt::format("Application.ProcessPaintMessages: {}", error.what()));
    return 0;
  }
}

bool TApplicationHelper::IsMainFormVisible() {
  const auto visible = CurrentHooks().IsMainFormVisible;
  return visible && visible();
}

void TApplicationHelper::NotifyModalStarted() {
  if (const auto started = CurrentHooks().ModalStarted)
    started();
  // Read after ModalStarted has run, so a hook installed by that callback already counts.
  TModalStartHook hook;
  {
    std::lock_guard lock(Hooks().Mutex);
    hook = Hooks().ModalStart;
  }
  if (hook)
    hook();
}

void TApplicationHelper::SwitchToWindow(uintptr_t pHandle) {
  if (const auto switchTo = CurrentHooks().SwitchToWindow)
    switchTo(pHandle);
}

std::vector<std::string> TApplicationHelper::GetCommandLineArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t start = 0;
  bool first = true;
  // Each argument ends with a NUL. "app\0-x\0\0" gives "-x" and an empty argument; the first
  // entry, the program, is skipped.
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos)
      end = raw.size();
    if (!first)
      arguments.emplace_back(raw, start, end - start);
    first = false;
    start = end + 1;
  }
  return arguments;
}

std::string TApplicationHelper::JoinArguments(const std::vector<std::string>& pArguments) {
  std::string line;
  for (const std::string& argument : pArguments) {
    if (!line.empty())
      line += ' ';
    bool quote = argument.empty() || argument.find_first_of(" \t\"") != std::string::npos;
    if (!quote) {
      line += argument;
      continue;
    }
    line += '"';
    // The argument say "hi" is written as "say ""hi""".
    for (char c : argument) {
      if (c == '"')
        line += '"';
      line += c;
    }
    line += '"';
  }
  return line;
}

std::string TApplicationHelper::GetCommandLineWithoutExe() {
  return std::string(Trim(JoinArguments(GetCommandLineArguments())));
}

// "/opt/my app/x" -a gives -a. Without a closing quote the result is empty, and a path with blanks
// must be quoted, as the first blank ends an unquoted one.
std::string TApplicationHelper::CommandLineWithoutExe(std::string_view pCommandLine) {
  std::string_view text = Trim(pCommandLine);
  std::string_view rest;
  if (!text.empty() && text.front() == '"') {
    size_t closing = text.find('"', 1);
    rest = closing == std::string_view::npos ? std::string_view() : text.substr(closing + 1);
  } else {
    size_t blank = text.find(' ');
    rest = blank == std::string_view::npos ? std::string_view() : text.substr(blank);
  }
  return std::string(Trim(rest));
}

} // namespace norvane
