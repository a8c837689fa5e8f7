// The one registration function of the model folder, called by start-up and
// by the tests that need the whole folder.
#pragma once

namespace norvane {

class TVellGlobalContainer;

/// Installs the item caches' supplier of intermediate values and registers
/// what the model offers through the global container. Start-up calls it
/// before the container's Build; repeating it is harmless.
void RegisterModelServices(TVellGlobalContainer& pContainer);

} // namespace norvane
