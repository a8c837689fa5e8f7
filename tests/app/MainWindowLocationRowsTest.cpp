// The rows of a location follow the location, through the real main
// window: unticking a location in the strip or removing it from the list
// takes its rows out of the open result list at once, whether typing starts
// searches or only the start button does; the other locations' rows stay.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/DriveListPanel.h"
#include "tests/app/MainWindowTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

class MainWindowLocationRowsTest : public test::TMainWindowTest {
protected:
  MainWindowLocationRowsTest() : TMainWindowTest("norvane-locationrows") {}

  /// A folder of pCount notes below the test's folder; its notes' paths.
  std::set<std::string> Folder(const std::string& pName, int pCount) {
    std::set<std::string> notes;
    fs::create_directories(fRoot + "/" + pName + "/deeper");
    for (int i = 0; i < pCount; ++i) {
      const std::string path =
          fRoot + "/" + pName + (i % 2 ? "/deeper" : "") + "/note " + std::to_string(i) + ".txt";
      std::ofstream(path) << "x";
      notes.insert(path);
    }
    return notes;
  }

  bool Listed(const std::set<std::string>& pPaths) {
    return DriveUntil([&] { return fSearch->IsSettled() && ListedPaths(true) == pPaths; });
  }
};

TEST_F(MainWindowLocationRowsTest, UntickingOrRemovingALocationTakesItsRowsOut) {
  for (bool startButton : {false, true}) {
    SCOPED_TRACE(startButton ? "start button" : "search as you type");
    fWindow.reset();
    const std::string one = "one" + std::to_string(startButton);
    const std::string two = "two" + std::to_string(startButton);
    const std::set<std::string> first = Folder(one, 4);
    const std::set<std::string> second = Folder(two, 3);
    fOptions->SetShowStartButton(false);
    fOptions->SetSearchPaths({fRoot + "/" + one + "/", fRoot + "/" + two + "/"});
    TMainForm& window = MakeWindow();
    window.HandleCommandLine("");
    ASSERT_TRUE(WaitForTheLocationsFills());
    window.SearchComboBox()->SetEditFocus();
    QTest::keyClicks(window.SearchComboBox()->EditField(), QStringLiteral("note"));
    std::set<std::string> both = first;
    both.insert(second.begin(), second.end());
    ASSERT_TRUE(Listed(both)) << ListedPaths().size() << " rows";
    // From here on only the start button would start a search.
    fOptions->SetShowStartButton(startButton);

    TVellPinDriveListPanel& panel = window.DriveListPresenter()->Panel();
    TPathLabelEx* label = panel.LabelOf(fRoot + "/" + two + "/");
    if (!label)
      label = panel.LabelOf(fRoot + "/" + two);
    ASSERT_NE(label, nullptr);
    label->CheckBox()->click();
    EXPECT_TRUE(Listed(first)) << ListedPaths().size() << " rows";

    window.DriveListPresenter()->RemovePath(fRoot + "/" + one + "/");
    EXPECT_TRUE(Listed({})) << ListedPaths().size() << " rows";
  }
}

} // namespace
} // namespace norvane
