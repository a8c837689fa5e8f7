// The program's own loadable modules: shared libraries built beside the
// programs that wrap a heavy library (the document readers, libcurl), so that
// a start that never needs that library does not load and relocate it and
// everything it links. A module is looked for beside the running program,
// then in ../lib/norvane from there (the installed layout); it is loaded on
// first use and stays loaded for the rest of the process.
#pragma once

#include <string_view>

namespace norvane {

/// The address of the C entry pSymbol of the program module pFileName
/// ("libnorvane-net.so"). Loads the module on its first call. Raises
/// EOSError (ERROR_MOD_NOT_FOUND) naming the module, the places it was looked
/// for and the loader's reason when it is missing, cannot be loaded or lacks
/// the entry. Thread-safe.
void* ProgramModuleEntry(std::string_view pFileName, std::string_view pSymbol);

} // namespace norvane
