// What the tests of the result-list and location-list presenters share: the
// program's settings over a temporary configuration folder, the services of
// the index and the search, a driven GUI thread (pump dispatcher and fake
// clock), the process's roots registry, one search with its container, and
// the small NTFS test image with the tree its description holds.
#pragma once

#include "foundation/LocalUNCPaths.h"
#include "model/roots/RootRegistry.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "platform/Registry.h"
#include "search/MftSearch.h"
#include "search/QueryParser.h"
#include "search/SearchOptions.h"
#include "search/SearchServices.h"
#include "settings/Options.h"
#include "tests/ntfs/RootTestSupport.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/support/PrivateConfigHome.h"
#include "tests/support/TestPaths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace norvane::lists_test {

inline constexpr uint64_t cWaitMs = 60000;

inline void RegisterOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    root_test::RegisterServices();
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterNtfsServices(container);
    RegisterSearchServices(container);
    container.Build();
  });
}

/// One entry of the image's description (tools/make-ntfs-image
/// --print-tree): a folder or a file with its path below the volume ("/x").
struct TTreeEntry {
  bool Folder = false;
  std::string Path;
};

inline std::vector<TTreeEntry> ReadDescribedTree(const std::string& pFolder) {
  const std::string tree = pFolder + "/tree.txt";
  std::vector<TTreeEntry> entries;
  if (root_test::RunShell(test::SourceDir() + "/tools/make-ntfs-image --print-tree " +
                          test::TestDataDir() + "/small-1k.ntfs.txt > \"" + tree + "\"") != 0)
    return entries;
  std::ifstream listing(tree);
  for (std::string line; std::getline(listing, line);) {
    std::istringstream fields(line);
    std::string kind, path;
    std::getline(fields, kind, '\t');
    std::getline(fields, path, '\t');
    if (kind == "f" || kind == "d")
      entries.push_back({kind == "d", path});
  }
  return entries;
}

/// The program's settings (TGlobalOptions) in a temporary XDG_CONFIG_HOME,
/// the search services and a search of its own with its container.
class ListsFixture : public ::testing::Test {
protected:
  void SetUp() override {
    fConfig.emplace("norvane-lists");
    fRoot = fConfig->Root().string();
    fOptions = TVellGlobalOptions::New<TGlobalOptions>();
    RegisterOnce();
    fLog = root_test::TLogCapture::Install();
    fRegistry = TMftRoots::Instance();
    fSearch = TMftSearch::Create();
    fContainer = TMftSearchContainer::Create(fSearch);
  }
  void TearDown() override {
    fSearch->Discard();
    EXPECT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
    fContainer->Dispose();
    fContainer.reset();
    fSearch.reset();
    fRegistry.reset();
    TMftRoots::FreeInstance();
    fLog->Uninstall();
    fOptions.reset();
    fConfig.reset();
  }

  /// A new folder below the test's folder.
  std::string MakeFolder(const std::string& pName) {
    const std::string path = fRoot + "/" + pName;
    std::filesystem::create_directories(path);
    return path;
  }

  /// Waits until the search heard the end of the fill of the root of pPath.
  bool WaitUntilFillHeard(const std::string& pRootPath) {
    for (int i = 0; i < 6000; ++i) {
      if (!fLog->LinesStartingWith("Indexing finished: " + pRootPath).empty())
        return true;
      fGui.Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  /// Starts the search with pQuery over the paths of the search's options
  /// (the location list keeps them) and waits until it settled.
  void RunSearch(const std::string& pQuery, TSearchFlags pFlags) {
    TDSMExpressionParser parser(TGrammarSettings::Default());
    TQueryParseResult query = parser.TryParse(pQuery);
    ASSERT_FALSE(query.Failed) << pQuery;
    std::shared_ptr<IMftSearchOptions> current = fSearch->GetSearchOptions();
    auto options =
        std::make_shared<TMftSearchOptions>(query.Expression, current->GetSearchPaths(), pFlags);
    fSearch->Start(options);
    ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  }

  std::optional<test::TPrivateConfigHome> fConfig;
  std::string fRoot;
  std::shared_ptr<TGlobalOptions> fOptions;
  test::TDrivenGuiThread fGui;
  std::shared_ptr<root_test::TLogCapture> fLog;
  std::shared_ptr<TMftRoots> fRegistry;
  std::shared_ptr<TMftSearch> fSearch;
  std::shared_ptr<TMftSearchContainer> fContainer;
};

} // namespace norvane::lists_test
