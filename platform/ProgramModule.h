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

/// Raises EOSError (ERROR_MOD_NOT_FOUND): the module pFileName belongs to
/// another build of the program (its entry refused the interface version).
[[noreturn]] void RaiseProgramModuleOfAnotherBuild(std::string_view pFileName);

/// The interface that the module pFileName hands out from its entry
/// `I* pEntry(int pVersion)`, which answers null for a version it does not
/// implement. Raises as ProgramModuleEntry, and when the version is refused.
template <typename I>
I& ProgramModuleInterface(std::string_view pFileName, std::string_view pEntry, int pVersion) {
  using TEntry = I* (*)(int);
  I* module = reinterpret_cast<TEntry>(ProgramModuleEntry(pFileName, pEntry))(pVersion);
  if (!module)
    RaiseProgramModuleOfAnotherBuild(pFileName);
  return *module;
}

} // namespace norvane
