// The options dialog through the real main window, offscreen: opened by the
// ribbon's Options command, a window setting changed and OK pressed, the
// window shows the change at once (the start and stop buttons in the
// ribbon, the size unit in the list) and the settings file holds it.
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/OptionsDialog.h"
#include "tests/app/MainWindowTestSupport.h"
#include "ui/Ribbon.h"
#include "app/RibbonMarkup.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <fstream>
#include <sstream>

namespace norvane {
namespace {

class MainWindowOptionsTest : public test::TMainWindowTest {
protected:
  MainWindowOptionsTest() : TMainWindowTest("norvane-mainwin-options") {}
};

TEST_F(MainWindowOptionsTest, AWindowSettingChangedInTheDialogShowsAtOnceAndIsSaved) {
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  window.show();
  QApplication::setActiveWindow(&window);
  TRibbon& ribbon = *window.Ribbon();
  const int start = ApplicationRibbonCommandTable()->FindByName("StartSearchAction")->CommandId;
  const int home = ApplicationRibbonCommandTable()->FindByName("TabHome")->CommandId;
  ASSERT_TRUE(ribbon.SetActiveTab(home));
  QCoreApplication::processEvents();
  ASSERT_FALSE(ribbon.IsCommandVisible(start));

  TOptionsForm& dialog = window.Actions()->OptionsForm();
  bool changed = false;
  // Runs inside the dialog's modal loop once it shows (queued again until
  // then; only a hang exhausts the count).
  std::function<void(int)> step = [&](int pTries) {
    QTimer::singleShot(0, &dialog, [&, pTries] {
      if (!dialog.isVisible() && pTries > 0)
        return step(pTries - 1);
      QCheckBox* startButtons = dialog.CheckBox("ShowStartButton");
      ASSERT_NE(startButtons, nullptr);
      EXPECT_FALSE(startButtons->isChecked());
      startButtons->setChecked(true);
      dialog.SizeUnitCombo()->setCurrentIndex(0); // bytes
      changed = true;
      dialog.OKButton()->click();
    });
  };
  step(100000);
  window.Actions()->Find("OptionsAction")->trigger();
  ASSERT_TRUE(changed);
  QCoreApplication::processEvents();

  EXPECT_TRUE(fOptions->GetShowStartButton());
  EXPECT_TRUE(ribbon.IsCommandVisible(start)) << "the start button is in the ribbon at once";
  EXPECT_EQ(fOptions->GetSizeUnit(), TSizeUnit::suByte);
  EXPECT_TRUE(window.Actions()->Find("UnitBytesAction")->isChecked());
  std::ifstream file(fOptions->GetXMLFileName());
  std::ostringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("ShowStartButton"), std::string::npos) << text.str();
}

} // namespace
} // namespace norvane
