// The index of the benchmarks that search generated entries: the services a
// search needs, registered once, and a root over an empty temporary folder
// (filled by enumeration, so empty) that the benchmark then gives its
// entries through the root's add.
#pragma once

#include "model/ModelServices.h"
#include "ntfs/CustomRoots.h"
#include "ntfs/NtfsServices.h"
#include "search/Patterns.h"
#include "search/SearchServices.h"
#include "services/GlobalContainer.h"
#include "sources/SourcesServices.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

namespace norvane::bench {

/// Registers the services of a search over an index, once per process.
inline void RegisterIndexServices() {
  static std::once_flag once;
  std::call_once(once, [] {
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterModelServices(container);
    RegisterSourcesServices(container);
    RegisterPatternServices(container);
    RegisterNtfsServices(container);
    RegisterSearchServices(container);
    container.Build();
  });
}

/// A new empty folder below the temporary folder, named pStem and a random
/// tail; the process ends when none can be made.
inline std::string MakeTemporaryFolder(const std::string& pStem) {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/" + pStem + ".XXXXXX";
  if (!::mkdtemp(pattern.data()))
    std::abort();
  return pattern;
}

/// The services registered, a root over the empty folder pFolder, filled
/// (on the calling thread): it takes generated entries through AddItem.
inline std::shared_ptr<TVirtualMftRoot> EmptyIndexRoot(const std::string& pFolder) {
  RegisterIndexServices();
  auto root = std::make_shared<TVirtualMftRoot>(pFolder, TNotifyEvent{}, false);
  root->Scan();
  return root;
}

/// A root over an empty temporary folder named after pStem (see
/// EmptyIndexRoot); the folder goes with it.
struct TIndexRoot {
  std::string Folder;
  std::shared_ptr<TVirtualMftRoot> Root;

  explicit TIndexRoot(const std::string& pStem)
      : Folder(MakeTemporaryFolder(pStem)), Root(EmptyIndexRoot(Folder)) {}
  ~TIndexRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }
  TIndexRoot(const TIndexRoot&) = delete;
  TIndexRoot& operator=(const TIndexRoot&) = delete;
};

} // namespace norvane::bench
