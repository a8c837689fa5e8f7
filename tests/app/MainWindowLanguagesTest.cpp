// The main window in other languages than English and German, as their
// users read it: texts that fit where they are shown, units and names in
// the language, and the key names of the desktop. The catalogues are the
// program's own (embedded); no installed locale is needed.
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/OptionsDialog.h"
#include "platform/Locale.h"
#include "platform/Process.h"
#include "app/SearchBoxSavedSearches.h"
#include "app/StatusBar.h"
#include "searchui/CustomStyleDropdown.h"
#include "settings/FileTypeGroups.h"
#include "ui/Ribbon.h"
#include "services/Localization.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/support/DrawnTexts.h"
#include "ui/VirtualTree.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QKeySequence>
#include <QListWidget>
#include <QTest>
#include <QToolButton>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

class MainWindowLanguagesTest : public test::TMainWindowTest {
protected:
  MainWindowLanguagesTest() : TMainWindowTest("norvane-languages") {}

  void TearDown() override {
    TMainWindowTest::TearDown();
    TLocalization::SetCurrentLanguage("en");
  }

  /// The window over a folder of pCount text files, searching "*.txt",
  /// once every file is listed.
  TMainForm& ListFiles(size_t pCount) {
    const fs::path folder = fs::path(fRoot) / "files";
    fs::create_directories(folder);
    for (size_t i = 0; i < pCount; ++i)
      std::ofstream(folder / fmt::format("file {}.txt", i)) << std::string(i * 100, 'x');
    TMainForm& window = MakeWindow();
    window.SearchComboBox()->SetText("*.txt");
    window.HandleCommandLine("\"" + folder.string() + "\"");
    EXPECT_TRUE(DriveUntil([&] {
      return fSearch->GetStartCount() > 0 && fSearch->IsSettled() && ListedPaths().size() == pCount;
    }));
    return window;
  }
};

TEST_F(MainWindowLanguagesTest, RussianSizesAreInRussianUnitsInTheListAndTheCount) {
  TLocalization::SetCurrentLanguage("ru");
  ListFiles(12);
  TVirtualStringTreeEx& list = Tree();
  TColumnIndex size = NoColumn;
  for (TColumnIndex column = 0; column < list.Header().Columns().Count(); ++column)
    if (list.Header().Columns()[column].Text() == TLocalization::TranslateText("Size"))
      size = column;
  ASSERT_NE(size, NoColumn);
  std::set<std::string> units;
  for (TVirtualNode* node = list.GetFirst(); node; node = list.GetNext(node)) {
    const std::string text = list.Text(node, size);
    units.insert(text.substr(text.rfind(' ') + 1));
  }
  // Bytes and kilobytes, both in Russian.
  EXPECT_EQ(units, (std::set<std::string>{"байт", "КБ"}));
  // The count follows the rows a moment later.
  EXPECT_TRUE(DriveUntil([&] {
    return fWindow->StatusBar()->PanelText(0).find("КБ") != std::string::npos;
  })) << fWindow->StatusBar()->PanelText(0);
  const std::string count = fWindow->StatusBar()->PanelText(0);
  EXPECT_EQ(count.find("KB"), std::string::npos) << count;
}

TEST_F(MainWindowLanguagesTest, TheBuiltInFileGroupsFollowALanguageChosenWhileTheWindowIsOpen) {
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  TVellRibbonCollectionAction& gallery = *window.SavedSearches()->FileGroupsGallery();
  const auto labels = [&gallery] {
    std::set<std::string> shown;
    for (const TRibbonCollectionItem& item : gallery.Items())
      shown.insert(item.Label.toStdString());
    return shown;
  };
  const auto shownInRibbon = [&window](const std::string& pText) {
    for (QToolButton* button : window.Ribbon()->findChildren<QToolButton*>())
      if (button->isVisibleTo(&window) && button->text().toStdString() == pText)
        return true;
    return false;
  };
  ASSERT_TRUE(DriveUntil([&] { return labels().contains("Application"); }));
  ASSERT_TRUE(DriveUntil([&] { return shownInRibbon("Application"); }));
  // The captions stay the groups' own (searches name them so); what the
  // ribbon shows turns German, and English again.
  TLocalization::SetCurrentLanguage("de");
  EXPECT_TRUE(DriveUntil([&] { return labels().contains("Anwendung") && labels().contains("Konfiguration"); }))
      << fmt::format("{}", fmt::join(labels(), "|"));
  EXPECT_FALSE(labels().contains("Application"));
  EXPECT_TRUE(DriveUntil([&] { return shownInRibbon("Anwendung"); }));
  EXPECT_NE(fOptions->GetFileTypes()->GetGroupByCaption("Application"), nullptr);
  TLocalization::SetCurrentLanguage("en");
  EXPECT_TRUE(DriveUntil([&] { return labels().contains("Application"); }));
  EXPECT_TRUE(DriveUntil([&] { return shownInRibbon("Application"); }));
}

TEST_F(MainWindowLanguagesTest, TheHistorysClearEntryReadsAsACommandInTheLanguage) {
  fOptions->SetHistoryEnabled(true);
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  TVellCustomStyleDropdown& field = *window.SearchComboBox();
  for (const char* pattern : {"alpha", "beta"}) {
    field.SetEditFocus();
    field.SetText(pattern);
    QTest::keyClick(field.EditField(), Qt::Key_Return);
    QCoreApplication::processEvents();
  }
  for (const char* language : {"en", "de", "ja"}) {
    SCOPED_TRACE(language);
    TLocalization::SetCurrentLanguage(language);
    field.ComboButtonClick();
    ASSERT_TRUE(field.IsListOpen());
    QListWidget& list = *field.List();
    ASSERT_EQ(list.count(), 3);
    // The patterns as typed; last the command, in the user's words and
    // apart from them, which still clears the history when picked.
    EXPECT_EQ(list.item(0)->text().toStdString(), "beta");
    EXPECT_EQ(list.item(1)->text().toStdString(), "alpha");
    QListWidgetItem& clear = *list.item(2);
    EXPECT_EQ(clear.text().toStdString(), TLocalization::TranslateText("Clear history"));
    EXPECT_EQ(clear.text().toStdString().find('*'), std::string::npos);
    EXPECT_TRUE(clear.font().italic());
    field.ComboButtonClick();
    EXPECT_FALSE(field.IsListOpen());
  }
  field.ComboButtonClick();
  field.List()->setCurrentRow(2);
  emit field.List()->itemClicked(field.List()->item(2));
  QCoreApplication::processEvents();
  EXPECT_EQ(fOptions->GetSearchHistory()->Count(), 0);
  EXPECT_EQ(field.Text().find("CLEAR HISTORY"), std::string::npos) << field.Text();
}

TEST_F(MainWindowLanguagesTest, TheHotkeyAndTheShortcutsNameTheKeysAsTheDesktopDoesInTheLanguage) {
  fOptions->SetActivateShortcut(0x6055); // Ctrl+Shift+U
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  QAction& hotkey = *window.Actions()->Find("HotkeyAction");
  QAction& open = *window.Actions()->Find("OpenInExplorerAction");
  struct TCase {
    const char* Language;
    std::string Hotkey;
    std::string Shortcut;
  };
  // Qt's own key names where the program's catalogue has them (German
  // "Strg", "Umschalt").
  for (const TCase& c : {TCase{"de", "Strg+Umschalt+U", "Strg+O"}, TCase{"en", "Ctrl+Shift+U", "Ctrl+O"},
                         TCase{"fr", "Ctrl+Maj+U", "Ctrl+O"}}) {
    SCOPED_TRACE(c.Language);
    TLocalization::SetCurrentLanguage(c.Language);
    window.Actions()->UpdateAll();
    QCoreApplication::processEvents();
    EXPECT_NE(hotkey.text().toStdString().find(c.Hotkey), std::string::npos) << hotkey.text().toStdString();
    EXPECT_NE(window.TrayHint().toStdString().find(c.Hotkey), std::string::npos)
        << window.TrayHint().toStdString();
    EXPECT_EQ(open.shortcut().toString(QKeySequence::NativeText).toStdString(), c.Shortcut);
  }
}

/// Runs pAct inside the options dialog's modal loop once the dialog shows
/// (queued again until then; only a hang exhausts the count), after the
/// window's Options command opened it.
void InOptionsDialog(TMainForm& pWindow, const std::function<void(TOptionsForm&)>& pAct) {
  TOptionsForm& dialog = pWindow.Actions()->OptionsForm();
  bool ran = false;
  std::function<void(int)> step = [&](int pTries) {
    QTimer::singleShot(0, &dialog, [&, pTries] {
      if (!dialog.isVisible() && pTries > 0)
        return step(pTries - 1);
      pAct(dialog);
      ran = true;
      dialog.OKButton()->click();
    });
  };
  step(100000);
  pWindow.Actions()->Find("OptionsAction")->trigger();
  EXPECT_TRUE(ran);
}

TEST_F(MainWindowLanguagesTest, DatesTakeTheRegionalFormOfLcTimeOrTheFormChosenInTheOptions) {
  // The user's LC_TIME as the C library gives its texts (a German one);
  // the program takes its forms through platform/Locale.
  TLocaleTexts german;
  german.DateFormat = "%d.%m.%Y";
  german.TimeFormat = "%H:%M:%S";
  german.DecimalPoint = ",";
  german.ThousandsSeparator = ".";
  SetFormatSettings(BuildFormatSettings(german));
  const fs::path folder = fs::path(fRoot) / "dated";
  fs::create_directories(folder);
  const fs::path file = folder / "report.txt";
  std::ofstream(file) << "x";
  // 5 March 2024 at noon, so that no time zone moves the day.
  const std::time_t noon = 1709640000;
  const timespec times[2] = {{noon, 0}, {noon, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const auto dateOf = [&](const char* pFormat) {
    // The independent reader: coreutils' date.
    TSpawnRequest request;
    request.Arguments = {"date", "-d", fmt::format("@{}", noon), pFormat};
    std::string text = RunProcess(request, {}, cWaitMs).Output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    return text;
  };
  TMainForm& window = MakeWindow();
  window.SearchComboBox()->SetText("report.txt");
  window.HandleCommandLine("\"" + folder.string() + "\"");
  ASSERT_TRUE(DriveUntil([&] { return fSearch->IsSettled() && ListedPaths().size() == 1; }));
  TVirtualStringTreeEx& list = Tree();
  TColumnIndex modified = NoColumn;
  for (TColumnIndex column = 0; column < list.Header().Columns().Count(); ++column)
    if (list.Header().Columns()[column].Text() == "Last Modified")
      modified = column;
  ASSERT_NE(modified, NoColumn);
  const auto shown = [&] { return list.Text(list.GetFirst(), modified); };
  EXPECT_TRUE(shown().starts_with(dateOf("+%d.%m.%Y"))) << shown();
  // The options offer the regional form, named, and fixed ones.
  const std::vector<std::pair<int, std::string>> choices = {
      {1, dateOf("+%Y-%m-%d")}, {4, dateOf("+%m/%d/%Y")}, {3, dateOf("+%d/%m/%Y")},
      {0, dateOf("+%d.%m.%Y")}};
  for (const auto& [choice, expected] : choices) {
    SCOPED_TRACE(choice);
    InOptionsDialog(window, [&, choice = choice](TOptionsForm& pDialog) {
      QComboBox& styles = *pDialog.DateStyleCombo();
      ASSERT_EQ(styles.count(), 5);
      EXPECT_TRUE(styles.itemText(0).startsWith("Regional format (")) << styles.itemText(0).toStdString();
      styles.setCurrentIndex(choice);
    });
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown().starts_with(expected)) << shown();
  }
  EXPECT_EQ(fOptions->GetDateStyle(), "");
  ResetFormatSettings();
}

class MainWindowCountTest : public MainWindowLanguagesTest,
                            public testing::WithParamInterface<const char*> {};

TEST_P(MainWindowCountTest, TheFoundCountShowsWholeInTheLanguage) {
  // Japanese words the count in a longer text than the panel's width at
  // 9 points had room for ("425 個のファイルが見つかりました (1.1…").
  TLocalization::SetCurrentLanguage(GetParam());
  TMainForm& window = ListFiles(12);
  window.resize(ScaleToControlDpi(&window, 1100), ScaleToControlDpi(&window, 720));
  QCoreApplication::processEvents();
  TVellStatusBar& bar = *window.StatusBar();
  const std::string count = bar.PanelText(0);
  ASSERT_NE(count.find("12"), std::string::npos) << count;
  std::string shown;
  for (const test::TDrawnText& text : test::DrawnTexts(bar))
    if (bar.PanelRect(0).contains(text.Place.toPoint()))
      shown += text.Text.toStdString();
  // Drawn as the presenter wrote it (the first panel's blank in front
  // aside), nothing cut.
  EXPECT_EQ(shown.find("\u2026"), std::string::npos) << shown;
  EXPECT_NE(shown.find(count.substr(count.find_first_not_of(' '))), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(Languages, MainWindowCountTest,
                         testing::Values("ja", "ru", "el", "de", "fr", "vi"));

} // namespace
} // namespace norvane
