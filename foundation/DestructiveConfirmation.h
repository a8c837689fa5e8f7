// What a confirmation of a destructive step (deleting, replacing a file)
// answers when no window can be shown: no, unless the start switch
// CONFIRM_DESTRUCTIVE said yes. Kept in one place below every folder that
// asks such questions (the file operations, the result views), so a script
// or test that means to delete says so once.
#pragma once

namespace norvane {

/// False (the default): nothing is deleted or replaced unasked. Thread-safe.
bool ConfirmDestructiveWithoutGui() noexcept;
void SetConfirmDestructiveWithoutGui(bool pValue) noexcept;

} // namespace norvane
