// Saved searches through the real main window, offscreen: the ribbon's
// saved-search gallery is bound and lists the saved searches; picking one
// from the gallery's menu puts its pattern into the search field, starts the
// search, and the result list then holds exactly what find(1) lists for
// that pattern below the searched folder; the bookmark star is lit. Saving
// through the bookmark star stores the current search.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "app/ResultListPresenter.h"
#include "app/SearchBoxPresenter.h"
#include "app/SearchBoxSavedSearches.h"
#include "foundation/LocalUNCPaths.h"
#include "model/ModelServices.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "platform/Registry.h"
#include "search/MftSearch.h"
#include "search/SearchServices.h"
#include "searchui/CustomStyleDropdown.h"
#include "services/GlobalContainer.h"
#include "settings/GlobalOptionsCommon.h"
#include "settings/Options.h"
#include "settings/OptionsFilters.h"
#include "sources/SourcesServices.h"
#include "tests/ui/FakeUiClock.h"
#include "ui/DialogsInput.h"
#include "ui/QtDispatcher.h"
#include "ui/Ribbon.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace norvane {
namespace {

namespace fs = std::filesystem;

constexpr int cWaitMs = 60000;

void RegisterOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterModelServices(container);
    RegisterSourcesServices(container);
    RegisterNtfsServices(container);
    RegisterSearchServices(container);
    container.Build();
    DeclareMainProgramSwitches();
  });
}

/// The files below pFolder whose name matches pName (a find -name pattern)
/// as find(1) lists them.
std::set<std::string> FindFiles(const std::string& pFolder, const std::string& pName) {
  std::set<std::string> paths;
  const std::string command = "find '" + pFolder + "' -type f -name '" + pName + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return paths;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string path(line);
    while (!path.empty() && path.back() == '\n')
      path.pop_back();
    paths.insert(path);
  }
  ::pclose(pipe);
  return paths;
}

class MainWindowSavedSearchTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterOnce();
    std::string pattern = (fs::temp_directory_path() / "norvane-saved-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fRoot = pattern;
    if (const char* old = std::getenv("XDG_CONFIG_HOME"))
      fOldConfigHome = old;
    ::setenv("XDG_CONFIG_HOME", (fRoot + "/config").c_str(), 1);
    TRegistry::SetStoreFolders(fRoot + "/config/Norvane", fRoot + "/machine");
    TLocalUNCPaths::InvalidateCommonAppDataPath();
    RegisterSettingsClasses();
    TGlobalOptions::FreeInstance();
    fOptions = TGlobalOptions::GetInstance();
    ASSERT_NE(fOptions, nullptr);
    // Only the test's folder is indexed.
    fs::create_directory(fRoot + "/pinned");
    fOptions->SetSearchPaths({});
    fOptions->SetPinnedPaths({fRoot + "/pinned/"});
    fOptions->SetAutoCheckDrives(false);
    fOptions->SetShowStartButton(false);
    TGlobalOptions::SetCommandLine("");
    fDispatcher = TQtDispatcher::InstallForApplication();
    fSearch = TMftSearch::Create();
    fSearches = TMftSearchContainer::Create(fSearch);
  }

  void TearDown() override {
    if (fWindow) {
      fWindow->Dispose();
      fWindow.reset();
    }
    if (fSearch) {
      fSearch->Discard();
      EXPECT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
    }
    if (fSearches)
      fSearches->Dispose();
    fSearches.reset();
    fSearch.reset();
    TMftRoots::FreeInstance();
    QCoreApplication::processEvents();
    TDispatcher::Install(nullptr);
    fDispatcher.reset();
    fOptions.reset();
    TGlobalOptions::FreeInstance();
    TGlobalOptions::SetCommandLine("");
    TRegistry::SetStoreFolders({}, {});
    if (fOldConfigHome)
      ::setenv("XDG_CONFIG_HOME", fOldConfigHome->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    TLocalUNCPaths::InvalidateCommonAppDataPath();
    std::error_code ignored;
    fs::remove_all(fRoot, ignored);
  }

  TMainForm& MakeWindow() {
    TMainFormServices services;
    services.Options = fOptions;
    services.Search = fSearch;
    services.Searches = fSearches;
    services.RibbonSettingsFile = fRoot + "/RibbonOptions.xml";
    fWindow = std::make_unique<TMainForm>(std::move(services));
    return *fWindow;
  }

  bool DriveUntil(const std::function<bool()>& pDone, int pStepMs = 100) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cWaitMs);
    while (!pDone()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      fClock->Advance(pStepMs);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  std::set<std::string> ListedPaths() {
    std::set<std::string> paths;
    TVirtualStringTreeEx& tree = *fWindow->SearchResultList();
    for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node))
      if (auto item = fWindow->ResultListPresenter()->ItemOfNode(node))
        paths.insert(item->GetFullPath());
    return paths;
  }

  std::string fRoot;
  std::optional<std::string> fOldConfigHome;
  std::shared_ptr<TGlobalOptions> fOptions;
  std::shared_ptr<TQtDispatcher> fDispatcher;
  test::TFakeUiClockScope fClock;
  std::shared_ptr<TMftSearch> fSearch;
  std::shared_ptr<TMftSearchContainer> fSearches;
  std::unique_ptr<TMainForm> fWindow;
};

TEST_F(MainWindowSavedSearchTest, PickingASavedSearchInTheRibbonChangesTheSearchAndTheList) {
  const std::string folder = fRoot + "/Data";
  fs::create_directories(folder + "/sub");
  for (const char* file : {"a.txt", "b.txt", "sub/c.txt", "notes.md", "sub/plan.md"})
    std::ofstream(folder + "/" + file) << file;
  auto markdown = std::make_shared<TNRVFileMatchOptions>();
  markdown->SetTitle("Markdown");
  markdown->SetSearchPattern("*.md");
  fOptions->GetCustomSearchOptionsList()->SetSearches({markdown});

  TMainForm& window = MakeWindow();
  window.SearchComboBox()->SetText("*.txt");
  window.HandleCommandLine("\"" + folder + "\"");
  ASSERT_TRUE(DriveUntil([&] {
    return window.DriveListPresenter()->GetSearchPaths() == std::vector<std::string>{folder + "/"};
  }));
  const std::set<std::string> texts = FindFiles(folder, "*.txt");
  ASSERT_EQ(texts.size(), 3u) << "the fixture's own count";
  ASSERT_TRUE(DriveUntil([&] { return fSearch->IsSettled() && ListedPaths() == texts; }));
  EXPECT_FALSE(window.SearchComboBox()->BookmarkButton()->IsBookmark());

  // The gallery is the ribbon's command and lists the saved search first.
  TSearchBoxSavedSearches* saved = window.SavedSearches();
  ASSERT_NE(saved, nullptr);
  TRibbon& ribbon = *window.findChild<TRibbon*>("Ribbon");
  TUICommand* command = ribbon.CommandByName("SavedSearchesCollectionAction");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->Action(), saved->SavedSearchesGallery());
  QCoreApplication::processEvents();
  // The gallery's drop-down menu on the ribbon, as the user opens it.
  auto* button = qobject_cast<QToolButton*>(ribbon.ControlOf(command->CommandId()));
  ASSERT_NE(button, nullptr) << "the gallery is on the first tab";
  ASSERT_NE(button->menu(), nullptr);
  QMenu& menu = *button->menu();
  QMetaObject::invokeMethod(&menu, "aboutToShow");
  QAction* pick = nullptr;
  for (QAction* entry : menu.actions())
    if (entry->text() == "Markdown")
      pick = entry;
  ASSERT_NE(pick, nullptr);
  const uint64_t starts = fSearch->GetStartCount();
  pick->trigger();

  EXPECT_EQ(window.SearchComboBox()->Text(), "*.md");
  EXPECT_TRUE(window.SearchComboBox()->BookmarkButton()->IsBookmark());
  EXPECT_GT(fSearch->GetStartCount(), starts) << "started at once";
  const std::set<std::string> notes = FindFiles(folder, "*.md");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_TRUE(DriveUntil([&] { return fSearch->IsSettled() && ListedPaths() == notes; }))
      << ListedPaths().size() << " listed";

  // The bookmark star saves the current search under the typed title.
  window.SearchComboBox()->SetText("*.txt");
  saved->QueryTitle = [](TPasswordQuerySettings& pSettings) {
    pSettings.Value = "Texts";
    return true;
  };
  window.SearchComboBox()->BookmarkButton()->click();
  std::shared_ptr<TNRVFileMatchOptions> texts2;
  ASSERT_TRUE(fOptions->GetCustomSearchOptionsList()->TryGetSearch("Texts", texts2));
  EXPECT_EQ(texts2->GetSearchPattern(), "*.txt");
  EXPECT_TRUE(window.SearchComboBox()->BookmarkButton()->IsBookmark());
}

} // namespace
} // namespace norvane
