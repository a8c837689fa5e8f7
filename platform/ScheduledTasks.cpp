// The task service layer without a task service; see ScheduledTasks.h.
#include "platform/ScheduledTasks.h"

#include "platform/ErrorCodes.h"

namespace norvane {

bool TScheduledTasks::IsAvailable() noexcept {
  return false;
}

uint32_t TScheduledTasks::Create(std::string_view, const TScheduledTaskDefinition&) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return ERROR_NOT_SUPPORTED;
}

uint32_t TScheduledTasks::Run(std::string_view) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return ERROR_NOT_SUPPORTED;
}

uint32_t TScheduledTasks::Delete(std::string_view) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return ERROR_NOT_SUPPORTED;
}

} // namespace norvane
