/*
 * Holds one process-wide flag, false at first, in an atomic so that threads can read and set it
 * without locking.
 */
#include "foundation/DestructiveConfirmation.h"

#include <atomic>

namespace norvane {
namespace {

std::atomic<bool> gConfirmDestructiveWithoutGui{false};

} // namespace

bool ConfirmDestructiveWithoutGui() noexcept {
  return gConfirmDestructiveWithoutGui.load();
}

void SetConfirmDestructiveWithoutGui(bool pValue) noexcept {
  gConfirmDestructiveWithoutGui.store(pValue);
}

} // namespace norvane
