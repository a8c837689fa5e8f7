// Starting a program through the system's task service, as the program does
// where a task scheduler can start it with other rights than its own. Linux
// has no service that a desktop program can hand such a task to, so the layer
// keeps the operations and reports every one of them as not supported; callers
// take their failure path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// One task: the program, its argument vector (no command-line text) and
/// its working folder; run with the least rights of the logged-on user.
struct TScheduledTaskDefinition {
  std::string Command;
  std::vector<std::string> Arguments;
  std::string WorkingDirectory;
};

/// The task service. Thread-safe.
class TScheduledTasks {
public:
  /// False here: there is no task service.
  static bool IsAvailable() noexcept;
  /// Registers a task under a name. ERROR_NOT_SUPPORTED here; the thread's
  /// last error is set to the result.
  static uint32_t Create(std::string_view pTaskName, const TScheduledTaskDefinition& pTask);
  /// Starts a registered task now. ERROR_NOT_SUPPORTED here.
  static uint32_t Run(std::string_view pTaskName);
  /// Removes a registered task. ERROR_NOT_SUPPORTED here.
  static uint32_t Delete(std::string_view pTaskName);
};

} // namespace norvane
