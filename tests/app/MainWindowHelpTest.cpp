// Help that stays on the machine, through the real main window: an error
// box's "Help" link opens the bundled help at its section, never a web page
// with the message (which holds the user's paths and names); the about box
// links only to the addresses of the settings (none by default) and ends
// below its content.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "searchui/DriveListPanel.h"
#include "settings/DiskSpaceOptions.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/ui/ControlsTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/About.h"
#include "ui/Actions.h"
#include "ui/Controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

namespace norvane {
namespace {

// Drives the real main window into two modal boxes and checks what they offer. Both tests follow
// the same path: open the window, register a callback with WhenModalShows, then trigger the action
// that brings up the box. The callback reads the box and acts on it, leaving its findings in
// locals of the test, which are checked once the trigger has returned. The callback therefore has
// to be registered before the trigger.
class MainWindowHelpTest : public test::TMainWindowTest {
protected:
  MainWindowHelpTest() : TMainWindowTest("norvane-mainhelp") {}

  TMainForm& OpenWindow() {
    TMainForm& window = MakeWindow();
    window.HandleCommandLine("");
    window.show();
    QApplication::setActiveWindow(&window);
    return window;
  }

  // Compares the whole text exactly and looks only at the menu's own actions, not into submenus;
  // with no match the result is null, so callers check it before use.
  QAction* MenuAction(QMenu& pMenu, const QString& pText) {
    for (QAction* action : pMenu.actions())
      if (action->text() == pText)
        return action;
    return nullptr;
  }
};

TEST_F(MainWindowHelpTest, AnErrorBoxsHelpOpensTheBundledHelpAndNothingOfTheMessage) {
  TMainForm& window = OpenWindow();
  test::TUrlRecorder urls;
  // Text of the user's that names no path: the import has nothing to add.
  QApplication::clipboard()->setText(QStringLiteral("plans for anna's birthday"));
  std::string hint;
  bool answered = false;
  test::WhenModalShows([&](QWidget* pModal) {
    // Set before the ASSERT below, which leaves only this callback and not the test: a box without
    // the link is thus told apart from no box at all.
    answered = true;
    auto* help = pModal->findChild<QAbstractButton*>(QStringLiteral("CustomButton100"));
    ASSERT_NE(help, nullptr) << "no help link";
    for (QLabel* label : help->findChildren<QLabel*>())
      hint += label->text().toStdString() + "|";
    hint += help->toolTip().toStdString() + "|" + help->text().toStdString();
    help->click();
  });
  QMenu* menu = window.DriveListPresenter()->Panel().DriveListPopupContextMenu();
  QAction* import = MenuAction(*menu, QStringLiteral("Import paths from clipboard"));
  ASSERT_NE(import, nullptr);
  import->trigger();
  ASSERT_TRUE(answered);
  EXPECT_EQ(hint.find("Knowledge Base"), std::string::npos) << hint;
  ASSERT_EQ(urls.Urls().size(), 1u);
  const std::string opened = urls.Urls()[0];
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(opened.rfind("file://", 0), 0u) << opened;
  EXPECT_TRUE(opened.ends_with("/HELP_EN/index.html#errors")) << opened;
  for (const char* part : {"anna", "birthday", "plans", "clipboard", "search"})
    EXPECT_EQ(opened.find(part), std::string::npos) << opened;
}

TEST_F(MainWindowHelpTest, TheAboutBoxLinksOnlyToTheSettingsAddressesAndHasNoEmptyBand) {
  auto settings = std::dynamic_pointer_cast<TVELLDiskSpaceGlobalOptions>(fOptions);
  ASSERT_NE(settings, nullptr);
  TMainForm& window = OpenWindow();
  struct TCase {
    std::string Home, Support;
  } cases[] = {{"", ""}, {"https://www.maker.test", "https://help.maker.test"}};
  // Both cases run on the same window, so the second also shows that addresses changed while it is
  // open reach the next about box.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Home);
    settings->SetProductHomeURL(c.Home);
    settings->SetKnowledgeBaseURL(c.Support);
    std::vector<std::string> links;
    // If the box never shows, the gap stays at -1 and fails the check for 0 below.
    int gapBelowClose = -1, bottomOfContent = -1, top = -1;
    test::WhenModalShows([&](QWidget* pModal) {
      auto* about = qobject_cast<TVellAboutForm*>(pModal);
      ASSERT_NE(about, nullptr) << pModal->metaObject()->className();
      // The order here is the order of the expected list.
      for (QLabel* link : {about->WWW(), about->ProductHomeLink(), about->Support()})
        if (link->isVisibleTo(about))
          links.push_back(link->objectName().toStdString() + " " + link->text().toStdString());
      const auto s = [&](int pPixels) { return ScaleToControlDpi(about, pPixels); };
      // QRect::bottom() is the last row inside the rectangle, hence the - 1 on the height.
      // Unscaled, a box 300 high whose panel ends at row 268 gives 300 - 1 - 268 - 31 = 0.
      gapBelowClose = about->height() - 1 - about->ClosePanel()->geometry().bottom() - s(31);
      bottomOfContent = about->ClosePanel()->y() - about->RightsLabel()->geometry().bottom();
      top = about->RightsLabel()->y() - about->ProgramIcon()->geometry().bottom();
      about->reject();
    });
    Run("AboutAction");
    // The WWW link shows its address without the scheme, while the other two show fixed captions.
    const std::vector<std::string> expected =
        c.Home.empty() ? std::vector<std::string>{}
                       : std::vector<std::string>{"WWW www.maker.test", "ProductHomeLink Product Page",
                                                  "Support Support"};
    EXPECT_EQ(links, expected);
    EXPECT_EQ(gapBelowClose, 0);
    const int most = ScaleToControlDpi(&window, 80);
    EXPECT_LE(bottomOfContent, most);
    EXPECT_LE(top, most);
  }
}

} // namespace
} // namespace norvane
