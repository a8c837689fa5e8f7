// The main window's keyboard road as a screen reader follows it: the window
// is started again as a child of this executable on Xvfb with Qt's AT-SPI
// bridge on (a session and accessibility bus of the test's own), over a
// small folder whose files it lists, and a real AT-SPI client
// (tests/app/atspi_keyboard.py, pyatspi) hears the focus move as Tab and
// Shift+Tab are pressed, lists every control on the screen that has no
// name, and reads and switches the ribbon's tabs. Skips with the reason
// where Xvfb, dbus, the bus launcher or pyatspi is missing.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "app/PreviewPresenter.h"
#include "app/ResultListPresenter.h"
#include "app/RibbonMarkup.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/DriveListPanel.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/support/AtSpiDesktop.h"
#include "tests/support/ServeUntilInputEnds.h"
#include "ui/Ribbon.h"
#include "ui/VirtualTree.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QSocketNotifier>
#include <QKeyEvent>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKeyboardApplication = "norvane-atspi-keyboard";
constexpr std::string_view kKeyboardChildSwitch = "--norvane-test-child=atspi-keyboard";
/// The text of the child's mark label at the end of a step (see the child).
constexpr std::string_view kStepName = "keyboard step ";

class MainWindowKeyboardAtSpiTest : public testing::Test {
protected:
  void SetUp() override {
    if (!fDesktop.Missing().empty())
      GTEST_SKIP() << fDesktop.Missing();
    ASSERT_TRUE(fDesktop.Ready());
    fFolder = fs::temp_directory_path() / fmt::format("norvane-atspi-keyboard-{}", ::getpid());
    fs::create_directories(fFolder);
    for (const char* name : {"Quarterly Report.txt", "notes.txt", "plan.txt"})
      std::ofstream(fFolder / name) << name;
    // The client listens before the window exists, so that the window
    // knows of it from its start and no focus event goes unsent.
    fReader = std::make_unique<test::TLineProcess>(std::vector<std::string>{
        test::kPython, test::SourceDir() + "/tests/app/atspi_keyboard.py", kKeyboardApplication,
        std::to_string(test::kDesktopHangMs / 1000)});
    ASSERT_EQ(fReader->ReadLine(), "listening");
    fChild = std::make_unique<test::TLineProcess>(
        std::vector<std::string>{"test_app", std::string(kKeyboardChildSwitch), "-platform", "xcb",
                                 fFolder.string()},
        "/proc/self/exe");
    ASSERT_EQ(fChild->ReadLine(), "ready");
    // What the window told of its start (the search field focused) is
    // heard before the test's first step.
    Step("settle");
  }
  void TearDown() override {
    if (fChild)
      EXPECT_EQ(fChild->Finish(), 0u);
    if (fReader)
      fReader->Finish();
    std::error_code ignored;
    if (!fFolder.empty())
      fs::remove_all(fFolder, ignored);
  }

  /// Has the child do pCommand and then mark the step; the focus events the
  /// client heard in between, as "ROLE|NAME".
  std::vector<std::string> Step(const std::string& pCommand) {
    fChild->Send(pCommand);
    const std::string mark = fmt::format("step {}", ++fSteps);
    fChild->Send(mark);
    std::vector<std::string> focused;
    for (const std::string& line : fReader->ReadUntil(mark)) {
      if (line.starts_with("focused "))
        focused.push_back(line.substr(8));
      else
        ADD_FAILURE() << "the client said " << line;
    }
    return focused;
  }

  /// Step for a Tab or Shift+Tab press, passing over the strip's label of a
  /// drive another program mounted meanwhile (the strip shows drives that
  /// arrive while the window runs; tests beside this one mount some).
  std::vector<std::string> TabStep(const std::string& pCommand) {
    const std::string own = "check box|" + fFolder.string() + "/";
    for (;;) {
      std::vector<std::string> focused = Step(pCommand);
      if (focused.size() != 1 || !focused.front().starts_with("check box|") ||
          focused.front() == own)
        return focused;
    }
  }

  /// The client's lines for a command, up to its "end".
  std::vector<std::string> Ask(const std::string& pCommand) {
    fReader->Send(pCommand);
    return fReader->ReadUntil("end");
  }

  test::TEnvScope fAlwaysOn{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"};
  test::TAccessibilityDesktop fDesktop;
  fs::path fFolder;
  std::unique_ptr<test::TLineProcess> fReader;
  std::unique_ptr<test::TLineProcess> fChild;
  int fSteps = 0;
};

/// What the client hears at each stop of the Tab order from the location
/// strip to the preview: the strip, its label, the search field, its input
/// help, the result list (the list, then its row with the focus), the
/// preview and the link of its folder row.
std::vector<std::vector<std::string>> TabStops(const fs::path& pFolder) {
  return {{"combo box|Search locations"},
          {"check box|" + pFolder.string() + "/"},
          {"text|Search field"},
          {"push button|Input help"},
          {"table|Search Result List", "table cell|notes.txt"},
          {"panel|Preview"},
          {"label|" + pFolder.string()}};
}

TEST_F(MainWindowKeyboardAtSpiTest, TabMovesOneNamedControlAtATimeFromTheLocationsToThePreview) {
  const std::vector<std::vector<std::string>> stops = TabStops(fFolder);
  EXPECT_EQ(Step("focus-locations"), stops.front());
  // Each press puts the focus on the next named control only, and past the
  // preview's last stop on the strip again (the ribbon is reached by Alt or F10).
  std::vector<std::vector<std::string>> forward, expected;
  for (size_t stop = 1; stop <= stops.size(); ++stop) {
    forward.push_back(TabStep("tab"));
    expected.push_back(stops[stop % stops.size()]);
  }
  EXPECT_EQ(forward, expected);
  // Shift+Tab goes the same road back.
  std::vector<std::vector<std::string>> backward, reversed;
  for (size_t stop = stops.size(); stop >= 1; --stop) {
    backward.push_back(TabStep("backtab"));
    reversed.push_back(stops[stop - 1]);
  }
  EXPECT_EQ(backward, reversed);
}

TEST_F(MainWindowKeyboardAtSpiTest, EveryFocusableControlAndEveryRibbonContainerHasAName) {
  EXPECT_EQ(Ask("unnamed"), std::vector<std::string>{});
  // The same on another tab of the ribbon and with the contextual one shown.
  Step("tab-of Filters");
  EXPECT_EQ(Ask("unnamed"), std::vector<std::string>{});
}

TEST_F(MainWindowKeyboardAtSpiTest, TheRibbonIsAPageTabListWhoseTabsSwitchTheShownTab) {
  // With the result list's own tab, which the ribbon shows while the list
  // has rows.
  Step("result-list-tab");
  std::vector<std::string> tabs = {"tablist Ribbon tabs", "tab Home|selected", "tab Filters|",
                                   "tab View|",           "tab Options|",      "tab Help|",
                                   "tab Result list|"};
  EXPECT_EQ(Ask("tabs"), tabs);
  for (const char* name : {"Filters", "Result list"}) {
    SCOPED_TRACE(name);
    fReader->Send(std::string("press-tab ") + name);
    EXPECT_EQ(fReader->ReadLine(), "pressed");
    fChild->Send("active-tab");
    EXPECT_EQ(fChild->ReadLine(), std::string("active ") + name);
    for (std::string& tab : tabs)
      if (tab.starts_with("tab "))
        tab = tab.substr(0, tab.find('|') + 1) + (tab == std::string("tab ") + name + "|" ? "selected" : "");
    EXPECT_EQ(Ask("tabs"), tabs);
  }
}

} // namespace

namespace test {

/// The child: the main window over the folder argv[argc - 1], searching
/// "*.txt"; says "ready" once the list shows the folder's three files, then
/// does what its input says, one command a line, until the input ends:
/// "focus-locations" (the strip takes the focus), "tab" and "backtab" (the
/// keys pressed), "tab-of CAPTION" (the ribbon shows that tab),
/// "result-list-tab" (the ribbon offers the result list's tab),
/// "active-tab" (answers "active CAPTION"), "step N" (a label of the window says
/// "keyboard step N": the client hears it after every event sent before).
int RunKeyboardAtSpiChild(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(kKeyboardApplication);
  if (argc < 3) {
    std::cerr << "no folder" << std::endl;
    return 2;
  }
  const std::string folder = argv[argc - 1];
  TChildMainWindow child("norvane-atspi-keyboard");
  TMainForm& window = child.Window();
  window.SearchComboBox()->SetText("*.txt");
  window.HandleCommandLine("\"" + folder + "\"");
  window.show();
  window.activateWindow();
  TVirtualStringTreeEx& list = *window.SearchResultList();
  if (!child.ProcessUntil(
          [&] {
            return child.Search->GetStartCount() > 0 && child.Search->IsSettled() &&
                   list.VisibleCount() == 3;
          },
          kDesktopHangMs)) {
    std::cerr << "the list shows " << list.VisibleCount() << " rows" << std::endl;
    return 2;
  }
  // A row focused and selected, as after a look at the results; ready once
  // the preview shows the file's text (its text view is then on the screen).
  list.SetFocusedNode(list.GetFirst());
  list.SetSelected(list.GetFirst(), true);
  TPreviewPane& preview = *window.Preview();
  if (!child.ProcessUntil([&] { return !preview.IsLoading() && preview.PreviewText().endsWith(".txt"); },
                          kDesktopHangMs)) {
    std::cerr << "the preview shows no text" << std::endl;
    return 2;
  }
  QLabel mark(&window);
  mark.setObjectName("KeyboardStepMark");
  mark.setGeometry(0, 0, 1, 1);
  mark.show();
  return ServeLinesUntilInputEnds(application, [&](const std::string& pLine) {
    // The key as the focused control receives it, now (the window
    // system's queue would deliver it at a later turn).
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    auto press = [focus](Qt::Key pKey, Qt::KeyboardModifiers pModifiers) {
      QKeyEvent down(QEvent::KeyPress, pKey, pModifiers);
      QApplication::sendEvent(focus, &down);
      QKeyEvent up(QEvent::KeyRelease, pKey, pModifiers);
      QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : focus, &up);
    };
    if (pLine == "focus-locations") {
      window.DriveListPresenter()->Panel().setFocus(Qt::TabFocusReason);
    } else if (pLine == "tab") {
      press(Qt::Key_Tab, Qt::NoModifier);
    } else if (pLine == "backtab") {
      press(Qt::Key_Backtab, Qt::ShiftModifier);
    } else if (pLine.starts_with("tab-of ")) {
      // The tab whose page has the caption's name.
      TRibbon& ribbon = *window.Ribbon();
      for (int tab : ribbon.VisibleTabs()) {
        ribbon.SetActiveTab(tab);
        bool shown = false;
        for (QWidget* page : ribbon.findChildren<QWidget*>("RibbonPage"))
          shown = shown || (page->isVisibleTo(&window) && page->accessibleName().toStdString() == pLine.substr(7));
        if (shown)
          break;
      }
    } else if (pLine == "result-list-tab") {
      window.Ribbon()->SetContextualTabAvailability(ribbon_cmd::ConTabResultList,
                                                    TContextAvailability::caAvailable);
    } else if (pLine == "active-tab") {
      // The shown page is named after its tab.
      std::string shown;
      for (QWidget* page : window.Ribbon()->findChildren<QWidget*>("RibbonPage"))
        if (page->isVisible())
          shown = page->accessibleName().toStdString();
      std::cout << "active " << shown << std::endl;
    } else if (pLine.starts_with("step ")) {
      QCoreApplication::processEvents();
      // A new text renames the label: the client hears it after what the
      // window told before.
      mark.setText(QString::fromStdString(std::string(kStepName) + pLine.substr(5)));
    }
    QCoreApplication::processEvents();
  });
}

} // namespace test
} // namespace norvane
