// What a user changes in the main window survives a restart: the window is
// closed and freed as the program ends, the settings object goes with it,
// and a new settings object and window, made from the same private settings
// file, show the theme, the window's place and size, the result columns'
// widths, the locations and the search history as they were left. Also: a
// stored place that no longer fits the screen is fitted onto it.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "app/ResultListPresenter.h"
#include "searchui/CustomStyleDropdown.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/Options.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/ntfs/RootTestSupport.h"
#include "ui/Style.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane {
namespace {

using test::TMainWindowTest;

class MainWindowRestartTest : public TMainWindowTest {
protected:
  MainWindowRestartTest() : TMainWindowTest("norvane-restart") {}

  /// The window made and shown as the program starts it.
  TMainForm& StartWindow() {
    TMainForm& window = MakeWindow();
    TVELLForm::SetMainForm(&window);
    window.HandleCommandLine("");
    window.show();
    QCoreApplication::processEvents();
    return window;
  }

  /// The end of a run as the program has it: the exit command, the window
  /// freed, then the settings object; the next GetInstance reads the file.
  void EndRun() {
    fWindow->CloseMainWindow();
    QCoreApplication::processEvents();
    // The order of the program's main: disposed, no longer the main form,
    // freed.
    fWindow->Dispose();
    TVELLForm::SetMainForm(nullptr);
    fWindow.reset();
    fOptions.reset();
    TGlobalOptions::FreeInstance();
    fOptions = TGlobalOptions::GetInstance();
    ASSERT_NE(fOptions, nullptr);
  }

  /// The settings file of this test's own configuration.
  std::string SettingsFile() const { return (fConfig->SettingsFolder() / "Settings.xml").string(); }
};

TEST_F(MainWindowRestartTest, ARestartShowsThemeGeometryColumnsLocationsAndHistoryAsLeft) {
  const std::string added = fRoot + "/added/";
  std::filesystem::create_directory(added);
  const std::string pinned = fRoot + "/pinned/";
  const std::string image = root_test::UnpackTestImage("small-1k", fRoot);
  ASSERT_FALSE(image.empty());
  const std::string imageLocation = "vdisk:" + image;
  int folderColumnWidth = 0;
  {
    TMainForm& window = StartWindow();
    ASSERT_FALSE(window.IsDarkStyle());
    // The theme, as the ribbon's style gallery sets it.
    fOptions->SetUIStyle(TUIStyle::Dark);
    ASSERT_TRUE(DriveUntil([&] { return window.IsDarkStyle(); }));
    // Place and size.
    window.setGeometry(31, 42, 640, 450);
    ASSERT_TRUE(DriveUntil([&] { return window.geometry() == QRect(31, 42, 640, 450); }));
    // A result column's width, as the header's drag leaves it.
    TVirtualStringTreeEx& list = *window.SearchResultList();
    TVirtualTreeColumns& columns = list.Header().Columns();
    ASSERT_GE(columns.Count(), 2);
    folderColumnWidth = columns[1].Width() + 37;
    columns[1].SetWidth(folderColumnWidth);
    QCoreApplication::processEvents();
    // A location added, and the pinned one unpinned.
    window.DriveListPresenter()->AddTypedPath(added);
    window.DriveListPresenter()->AddTypedPath(imageLocation);
    window.DriveListPresenter()->PinPath(pinned, false);
    // A search started with Enter goes into the history.
    window.SearchComboBox()->SetText("quarterly report");
    QLineEdit* edit = window.SearchComboBox()->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    QTest::keyClick(edit, Qt::Key_Return);
    QCoreApplication::processEvents();
    ASSERT_EQ(fOptions->GetSearchHistory()->Count(), 1u);
    EndRun();
  }
  ASSERT_TRUE(std::filesystem::exists(SettingsFile())) << "the exit writes the settings";

  EXPECT_EQ(fOptions->GetUIStyle(), TUIStyle::Dark);
  EXPECT_TRUE(std::ranges::count(fOptions->GetSearchPaths(), added) == 1)
      << "the added location stays checked";
  EXPECT_TRUE(std::ranges::count(fOptions->GetSearchPaths(), imageLocation) == 1)
      << "the added image stays checked";
  EXPECT_TRUE(fOptions->GetPinnedPaths().empty()) << "the unpinned folder stays unpinned";
  ASSERT_EQ(fOptions->GetSearchHistory()->Count(), 1u);
  EXPECT_EQ(fOptions->GetSearchHistory()->GetOldest(), "quarterly report");

  TMainForm& window = StartWindow();
  EXPECT_TRUE(window.IsDarkStyle());
  EXPECT_EQ(window.geometry(), QRect(31, 42, 640, 450));
  const TVirtualTreeColumns& columns = window.SearchResultList()->Header().Columns();
  ASSERT_GE(columns.Count(), 2);
  // The width left (in the narrow window the folder may be giving way to
  // the name for now).
  EXPECT_EQ(columns[1].KeptWidth(), folderColumnWidth);
  const std::vector<std::string> listed = window.DriveListPresenter()->GetSearchPaths();
  EXPECT_TRUE(std::ranges::count(listed, added) == 1);
  EXPECT_TRUE(std::ranges::count(listed, imageLocation) == 1);
  EXPECT_EQ(fOptions->GetPinnedPaths(), std::vector<std::string>{})
      << "nothing pinned stays so: \"/\" is not pinned in its place";
  const std::vector<std::string>& history = window.SearchComboBox()->Items;
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.front(), "quarterly report");
  // The application's style goes back for the tests after this one.
  fOptions->SetUIStyle(TUIStyle::Light);
  EXPECT_TRUE(DriveUntil([&] { return !window.IsDarkStyle(); }));
}

TEST_F(MainWindowRestartTest, AStoredPlaceOffTheScreenOrLargerThanItIsFittedOntoIt) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  struct TCase {
    const char* What;
    QRect Stored;
  };
  const TCase cases[] = {
      {"right of and below the screen", {area.right() + 3000, area.bottom() + 2000, 640, 450}},
      {"left of and above the screen", {area.x() - 5000, area.y() - 4000, 640, 450}},
      {"larger than the screen",
       {area.x() - 100, area.y() - 80, area.width() + 900, area.height() + 700}},
  };
  for (const TCase& c : cases) {
    const QRect& r = c.Stored;
    fOptions->WriteInteger("MainFormWindowPlacement.length", 44);
    fOptions->WriteInteger("MainFormWindowPlacement.showCmd", 1);
    fOptions->WriteRect("MainFormWindowPlacement.rcNormalPosition",
                        TRect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()});
    TMainForm& window = StartWindow();
    EXPECT_TRUE(area.contains(window.frameGeometry())) << c.What;
    if (r.width() <= area.width())
      EXPECT_EQ(window.size(), r.size()) << c.What << ": moved, not shrunk";
    window.Dispose();
    TVELLForm::SetMainForm(nullptr);
    fWindow.reset();
  }
}

} // namespace
} // namespace norvane
