// A language chosen while the main window is open turns what the window
// shows into that language at once, and back to English: the ribbon's
// commands, the tool tips and captions of the search row, the tray and
// result-list menus, the location strip, the result list's column headers,
// the filter bar, the search field's hint, the status bar's count, and a
// dialog open at the time.
// German is the catalogue tested with; every expected text is the German
// catalogue's own translation of the English one.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/MainFormFilters.h"
#include "app/SearchBoxDialogs.h"
#include "app/SearchBoxFilters.h"
#include "app/StatusBar.h"
#include "services/Localization.h"
#include "settings/OptionsFilters.h"
#include "tests/app/MainWindowTestSupport.h"
#include "ui/VirtualTree.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace norvane {
namespace {

/// One text of the window: the English original and the property it shows in.
struct TShownText {
  const char* Property;
  const char* English;
};

/// Texts the window shows in code-made widgets, menus and actions.
constexpr TShownText cWindowTexts[] = {
    {"text", "&Start"},
    {"toolTip", "Start the search."},
    {"text", "Input help"},
    {"toolTip", "Please enter a search pattern to start a search. Use F3 to switch focus between "
                "result list and input field."},
    {"text", "E&xit"},
    {"toolTip", "Closes the application."},
    {"title", "Open &with"},
    {"toolTip", "Click here to add additional search paths."},
    {"text", "Import paths from clipboard"},
    {"text", "Check all paths"},
    {"text", "Browse and add &path"},
    {"toolTip", "Click here to configure the filter."},
};

class MainWindowLanguageTest : public test::TMainWindowTest {
protected:
  MainWindowLanguageTest() : TMainWindowTest("norvane-language") {}

  void SetUp() override {
    TMainWindowTest::SetUp();
    // The German of every text the tests look for, taken before a window
    // exists (switching later would already turn the window).
    TLocalization::SetCurrentLanguage("de");
    ASSERT_EQ(TLocalization::GetCurrentLanguage(), "de");
    for (const TShownText& text : cWindowTexts)
      fGerman[text.English] = TLocalization::TranslateText(text.English);
    for (const char* text : {"Exclude Filter", "Add &Default Filters"})
      fGerman[text] = TLocalization::TranslateText(text);
    TLocalization::SetCurrentLanguage("en");
    for (const auto& [english, german] : fGerman)
      EXPECT_NE(german, english) << "the German catalogue does not translate it";
  }

  void TearDown() override {
    TLocalization::SetCurrentLanguage("en");
    TMainWindowTest::TearDown();
  }

  /// The window shown over a folder of two files, searched with "*".
  void OpenWindow() {
    fTree = fRoot + "/tree";
    std::filesystem::create_directories(fTree);
    std::ofstream(fTree + "/one.txt") << "1";
    std::ofstream(fTree + "/two.txt") << "22";
    TMainForm& window = MakeWindow();
    window.SearchComboBox()->SetText("*");
    window.HandleCommandLine("\"" + fTree + "\"");
    ASSERT_TRUE(window.isVisible());
    ASSERT_TRUE(DriveUntil([&] { return ListedPaths().size() == 2; }));
  }

  /// How many objects of the window (and of the other windows open) show
  /// pText in pProperty.
  static int Showing(const char* pProperty, const QString& pText) {
    std::vector<QObject*> objects;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      objects.push_back(window);
      for (QObject* child : window->findChildren<QObject*>())
        objects.push_back(child);
    }
    int count = 0;
    for (QObject* object : objects)
      if (object->property(pProperty).toString() == pText)
        ++count;
    return count;
  }

  /// Every text of the table shown in German (pGerman) or English, and none
  /// in the other language.
  ::testing::AssertionResult ShowsTable(bool pGerman) {
    std::string faults;
    for (const TShownText& text : cWindowTexts) {
      const QString english = QString::fromUtf8(text.English);
      const QString german = QString::fromStdString(German(text.English));
      const QString wanted = pGerman ? german : english;
      const QString other = pGerman ? english : german;
      if (Showing(text.Property, wanted) == 0)
        faults += fmt::format("\n  \"{}\" not shown", wanted.toStdString());
      if (Showing(text.Property, other) > 0)
        faults += fmt::format("\n  \"{}\" still shown", other.toStdString());
    }
    if (faults.empty())
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << faults;
  }

  std::string German(const std::string& pEnglish) const { return fGerman.at(pEnglish); }

  std::vector<std::string> HeaderTexts() {
    std::vector<std::string> texts;
    TVirtualTreeColumns& columns = fWindow->SearchResultList()->Header().Columns();
    for (int i = 0; i < columns.Count(); ++i)
      texts.push_back(columns[i].Text());
    return texts;
  }

  /// The status bar's panel that holds pPart; empty for none.
  std::string StatusPanel(const std::string& pPart) {
    TVellStatusBar& bar = *fWindow->StatusBar();
    for (int i = 0; i < bar.PanelCount(); ++i)
      if (bar.PanelText(i).find(pPart) != std::string::npos)
        return bar.PanelText(i);
    return {};
  }

  std::string StatusPanels() {
    std::string texts;
    for (int i = 0; i < fWindow->StatusBar()->PanelCount(); ++i)
      texts += "[" + fWindow->StatusBar()->PanelText(i) + "]";
    return texts;
  }

  std::vector<std::string> FilterLabels() {
    std::vector<std::string> texts;
    for (QLabel* label : fWindow->FilterPanel()->findChildren<QLabel*>())
      if (label->isVisibleTo(fWindow.get()) && !label->text().isEmpty())
        texts.push_back(label->text().toStdString());
    return texts;
  }

  std::string fTree;
  std::map<std::string, std::string> fGerman;
};

TEST_F(MainWindowLanguageTest, TheOpenWindowTurnsGermanAndBack) {
  OpenWindow();
  ASSERT_TRUE(ShowsTable(false));
  const std::vector<std::string> englishHeader = HeaderTexts();
  ASSERT_NE(std::find(englishHeader.begin(), englishHeader.end(), "Size"), englishHeader.end());
  const std::string englishHint = fWindow->SearchComboBox()->TextHint();
  ASSERT_TRUE(DriveUntil([&] { return !StatusPanel("2 files found").empty(); })) << StatusPanels();

  TLocalization::SetCurrentLanguage("de");
  QCoreApplication::processEvents();
  EXPECT_TRUE(ShowsTable(true));
  std::vector<std::string> germanHeader;
  for (const std::string& text : englishHeader)
    germanHeader.push_back(TLocalization::TranslateText(text));
  EXPECT_EQ(HeaderTexts(), germanHeader);
  EXPECT_EQ(fWindow->SearchComboBox()->TextHint(), " In \"tree\" suchen");
  EXPECT_FALSE(StatusPanel("2 Dateien gefunden").empty());

  TLocalization::SetCurrentLanguage("en");
  QCoreApplication::processEvents();
  EXPECT_TRUE(ShowsTable(false));
  EXPECT_FALSE(StatusPanel("2 files found").empty());
  EXPECT_EQ(HeaderTexts(), englishHeader);
  EXPECT_EQ(fWindow->SearchComboBox()->TextHint(), englishHint);
}

// Texts that code set already translated (the window made while German was
// the language) find their English originals again.
TEST_F(MainWindowLanguageTest, AWindowMadeInGermanTurnsEnglishAndBack) {
  TLocalization::SetCurrentLanguage("de");
  OpenWindow();
  EXPECT_TRUE(ShowsTable(true));
  EXPECT_EQ(fWindow->SearchComboBox()->TextHint(), " In \"tree\" suchen");

  TLocalization::SetCurrentLanguage("en");
  QCoreApplication::processEvents();
  EXPECT_TRUE(ShowsTable(false));
  EXPECT_EQ(fWindow->SearchComboBox()->TextHint(), " Search in \"tree\"");

  TLocalization::SetCurrentLanguage("de");
  QCoreApplication::processEvents();
  EXPECT_TRUE(ShowsTable(true));
}

TEST_F(MainWindowLanguageTest, TheFilterBarFollowsTheLanguage) {
  OpenWindow();
  TNRVFilterOptions& filter = *fOptions->GetFilterOptions();
  filter.SetMinSizeFilter(1024);
  filter.SetMinSizeFilterActive(true);
  fWindow->Filters()->Filters()->UpdateFilterPanel();
  QCoreApplication::processEvents();
  const std::vector<std::string> english = FilterLabels();
  ASSERT_NE(std::find(english.begin(), english.end(), "Minimum size: 1 KB"), english.end())
      << fmt::format("{}", fmt::join(english, " | "));

  TLocalization::SetCurrentLanguage("de");
  QCoreApplication::processEvents();
  const std::vector<std::string> german = FilterLabels();
  EXPECT_NE(std::find(german.begin(), german.end(), "Mindestgröße: 1 KB"), german.end())
      << fmt::format("{}", fmt::join(german, " | "));

  TLocalization::SetCurrentLanguage("en");
  QCoreApplication::processEvents();
  EXPECT_EQ(FilterLabels(), english);
}

TEST_F(MainWindowLanguageTest, AnOpenDialogTurnsGermanAndBack) {
  OpenWindow();
  bool shown = false;
  fWindow->SearchBoxDialogs()->ShowModal = [&](QDialog& pDialog) {
    shown = true;
    pDialog.show();
    const QString title = pDialog.windowTitle();
    EXPECT_EQ(title.toStdString(), "Exclude Filter");
    TLocalization::SetCurrentLanguage("de");
    QCoreApplication::processEvents();
    EXPECT_EQ(pDialog.windowTitle().toStdString(), German("Exclude Filter"));
    EXPECT_GT(Showing("text", QString::fromStdString(German("Add &Default Filters"))), 0);
    TLocalization::SetCurrentLanguage("en");
    QCoreApplication::processEvents();
    EXPECT_EQ(pDialog.windowTitle(), title);
    EXPECT_GT(Showing("text", "Add &Default Filters"), 0);
    pDialog.reject();
  };
  fWindow->SearchBoxDialogs()->ShowExcludeFilterDialog();
  EXPECT_TRUE(shown);
}

} // namespace
} // namespace norvane
