/*
 * Loads shared libraries on demand and hands out the addresses of their entries.
 * ProgramModuleEntry looks in gModules first and goes through the places from Folders only for a
 * name not there yet; a handle that loads is kept, so later calls need just the symbol lookup. The
 * search, the loading and the lookup all run under gModulesLock.
 */
#include "platform/ProgramModule.h"

#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/SpecialFolders.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace norvane {
namespace {

std::vector<std::string> Folders() {
  std::string program = TSpecialFolders::ProgramFile();
  const size_t slash = program.rfind('/');
  if (slash == std::string::npos)
    return {};
  // "/opt/n/bin/tool" gives "/opt/n/bin" and "/opt/n/bin/../lib/norvane".
  const std::string folder = program.substr(0, slash);
  return {folder, folder + "/../lib/norvane"};
}

std::mutex gModulesLock;
std::map<std::string, void*, std::less<>> gModules; // Guarded by gModulesLock; never closed.

} // namespace

void* ProgramModuleEntry(std::string_view pFileName, std::string_view pSymbol) {
  std::lock_guard lock(gModulesLock);
  auto found = gModules.find(pFileName);
  if (found == gModules.end()) {
    void* handle = nullptr;
    std::string reasons;
    for (const std::string& folder : Folders()) {
      // The path holds a slash, so dlopen opens just this file and does not search the system's
      // library folders.
      const std::string path = fmt::format("{}/{}", folder, pFileName);
      // RTLD_LOCAL: the module's libraries serve it alone and never stand in
      // for a symbol of the program.
      handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle)
        break;
      const char* reason = ::dlerror();
      reasons += fmt::format("{}{}", reasons.empty() ? "" : "; ", reason ? reason : path);
    }
    if (!handle)
      throw EOSError(fmt::format("The program module \"{}\" could not be loaded ({})", pFileName,
                                 reasons.empty() ? "the program's folder is unknown" : reasons),
                     ERROR_MOD_NOT_FOUND);
    // Only a successful load is stored; after a failure the next call tries the folders again.
    found = gModules.emplace(std::string(pFileName), handle).first;
  }
  // dlsym needs a zero-terminated name, which a string_view does not promise.
  const std::string symbol(pSymbol);
  ::dlerror();
  void* entry = ::dlsym(found->second, symbol.c_str());
  if (!entry)
    throw EOSError(fmt::format("The program module \"{}\" has no entry \"{}\"", pFileName, pSymbol),
                   ERROR_MOD_NOT_FOUND);
  return entry;
}

void RaiseProgramModuleOfAnotherBuild(std::string_view pFileName) {
  throw EOSError(
      fmt::format("The program module \"{}\" belongs to another build of the program", pFileName),
      ERROR_MOD_NOT_FOUND);
}

} // namespace norvane
