// Saved searches through the real main window, offscreen: the ribbon's
// saved-search gallery is bound and lists the saved searches; picking one
// from the gallery's menu puts its pattern into the search field, starts the
// search, and the result list then holds exactly what find(1) lists for
// that pattern below the searched folder; the bookmark star is lit. Saving
// through the bookmark star's prompt (a title typed, Enter) stores the
// current search.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "app/ResultListPresenter.h"
#include "app/SearchBoxPresenter.h"
#include "app/SearchBoxSavedSearches.h"
#include "searchui/CustomStyleDropdown.h"
#include "settings/GlobalOptionsCommon.h"
#include "settings/Options.h"
#include "settings/OptionsFilters.h"
#include "tests/app/MainWindowTestSupport.h"
#include "ui/DialogsInput.h"
#include "ui/Ribbon.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace norvane {
namespace {

namespace fs = std::filesystem;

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

class MainWindowSavedSearchTest : public test::TMainWindowTest {
protected:
  MainWindowSavedSearchTest() : TMainWindowTest("norvane-saved") {}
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

  // The bookmark star asks for a title in the program's own prompt; the
  // title typed and Enter pressed, as the user does, save the search.
  window.SearchComboBox()->SetText("*.txt");
  QString prompt;
  bool enterClosed = true;
  QTimer typist;
  typist.setInterval(5);
  QObject::connect(&typist, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* edit = modal && modal->isVisible() ? modal->findChild<QLineEdit*>("ValueEdit") : nullptr;
    if (!edit)
      return;
    typist.stop();
    if (auto* label = modal->findChild<QLabel*>("PromptLabel"))
      prompt = label->text();
    edit->selectAll();
    QTest::keyClicks(edit, "Texts");
    QTest::keyClick(edit, Qt::Key_Return);
    // Enter closes the prompt at once; a prompt still open fails the test
    // below instead of waiting for ever.
    if (modal->isVisible()) {
      enterClosed = false;
      QTest::keyClick(modal, Qt::Key_Escape);
    }
  });
  typist.start();
  window.SearchComboBox()->BookmarkButton()->click();
  EXPECT_EQ(prompt, "Save current search settings as:");
  EXPECT_TRUE(enterClosed);
  std::shared_ptr<TNRVFileMatchOptions> texts2;
  ASSERT_TRUE(fOptions->GetCustomSearchOptionsList()->TryGetSearch("Texts", texts2));
  EXPECT_EQ(texts2->GetSearchPattern(), "*.txt");
  EXPECT_TRUE(window.SearchComboBox()->BookmarkButton()->IsBookmark());
}

} // namespace
} // namespace norvane
