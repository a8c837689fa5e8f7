// The one registration function of the sources folder: what start-up (and the
// tests that need the whole folder) call so that paths find their
// enumerators.
#pragma once

namespace norvane {

class TVellGlobalContainer;

/// Registers the enumerator factory and the drive list of the Computer
/// folder (IDriveRoots) with the global container, the local enumerator
/// classes and the shell enumerator with the factory, in the order the
/// factory asks them, and the drive list as the shell's "This PC". Start-up
/// calls it before the container's Build; repeating it is harmless.
void RegisterSourcesServices(TVellGlobalContainer& pContainer);

} // namespace norvane
