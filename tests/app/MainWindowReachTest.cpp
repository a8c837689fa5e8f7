// Every command of the main window is within a user's reach, offscreen: the
// real window with its presenters searches a small tree, and every action of
// its action table must run from a gesture of a user (a click on a visible,
// enabled button of a ribbon tab, the contextual one included; an entry of
// the application menu, of a button's menu, of the result list's pop-up
// menu or of the tray's menu; its key) in one of a few states the test puts
// the window into. The gestures are real; each action's work is replaced by
// a counter while they run, so that nothing is opened, deleted or started.
// A command added to the table that nothing reaches fails here.
//
// Beside it: the contextual tab "Result list" follows what the list shows,
// seen at the list's paint.
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/MainFormRibbon.h"
#include "app/ResultListPresenter.h"
#include "app/RibbonMarkup.h"
#include "searchui/CustomStyleDropdown.h"
#include "settings/OptionsFilters.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Actions.h"
#include "ui/Dialogs.h"
#include "ui/Ribbon.h"
#include "ui/VirtualTree.h"
#include "ui/detail/RibbonWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

class MainWindowReachTest : public test::TMainWindowTest {
protected:
  MainWindowReachTest() : TMainWindowTest("norvane-reach") {}

  void SetUp() override {
    TMainWindowTest::SetUp();
    fTree = fRoot + "/tree";
    fs::create_directories(fTree + "/docs");
    for (const char* file : {"a.txt", "b.txt", "docs/c.md"})
      std::ofstream(fTree + "/" + file) << file;
    // Nothing leaves the machine: addresses are taken, not opened.
    TDialog::SetUrlOpener([](const std::string&) { return true; });
  }

  void TearDown() override {
    RestoreActions();
    TDialog::SetUrlOpener(nullptr);
    TMainWindowTest::TearDown();
  }

  /// The window over the tree with "*", folders listed too, wide enough for
  /// every group of the ribbon to show its buttons.
  void OpenOverTree() {
    fOptions->GetFilterOptions()->SetIncludeFolders(true);
    // A machine with a printer.
    TMainFormServices services;
    services.Options = fOptions;
    services.Search = fSearch;
    services.Searches = fSearches;
    services.RibbonSettingsFile = fRoot + "/RibbonOptions.xml";
    services.Commands.PrinterAvailable = [] { return true; };
    fWindow = std::make_unique<TMainForm>(std::move(services));
    fWindow->SearchComboBox()->SetText("*");
    fWindow->HandleCommandLine("\"" + fTree + "\"");
    ASSERT_TRUE(fWindow->isVisible());
    fWindow->resize(2400, 900);
    QApplication::setActiveWindow(fWindow.get());
    const std::set<std::string> all = {fTree + "/a.txt", fTree + "/b.txt", fTree + "/docs",
                                       fTree + "/docs/c.md"};
    ASSERT_TRUE(DriveUntil([&] {
      return fSearch->GetStartCount() > 0 && fSearch->IsSettled() && ListedPaths(true) == all;
    })) << ListedPaths().size();
  }

  /// Every action's work becomes a count of its runs.
  void CountActions() {
    for (TVellCustomAction* action : fWindow->Actions()->Actions()) {
      fSaved.emplace(action, action->OnExecute);
      const std::string name = action->objectName().toStdString();
      action->OnExecute = [this, name](TVellCustomAction&) { fReached.insert(name); };
    }
  }

  void RestoreActions() {
    for (auto& [action, execute] : fSaved)
      action->OnExecute = execute;
    fSaved.clear();
  }

  /// Whether pAction is one of the window's commands.
  bool IsCommand(QAction* pAction) const {
    auto* action = dynamic_cast<TVellCustomAction*>(pAction);
    return action && fSaved.count(action);
  }

  /// What the user sees now is what the updates of this moment say.
  void Settle() {
    fWindow->Actions()->UpdateAll();
    QApplication::processEvents();
  }

  /// Runs the enabled, visible entries of a menu (and of its sub-menus) as
  /// a click on them does; the menu is filled as when it opens.
  void RunMenu(QMenu& pMenu) {
    emit pMenu.aboutToShow();
    const QList<QAction*> entries = pMenu.actions();
    for (QAction* entry : entries) {
      if (entry->isSeparator() || !entry->isVisible() || !entry->isEnabled())
        continue;
      if (QMenu* sub = entry->menu()) {
        RunMenu(*sub);
        continue;
      }
      // Only the window's commands: a gallery's entries would switch the
      // language or the columns.
      if (!IsCommand(entry))
        continue;
      entry->trigger();
      Settle();
    }
    emit pMenu.aboutToHide();
  }

  /// Clicks every visible, enabled button and check box of the ribbon's
  /// shown tab (a button that only drops its menu down has its menu run
  /// instead).
  void RunRibbonButtons() {
    for (QCheckBox* box : fWindow->Ribbon()->findChildren<QCheckBox*>()) {
      if (!box->isVisibleTo(fWindow.get()) || !box->isEnabled())
        continue;
      const TUICommand* command =
          fWindow->Ribbon()->Command(box->property("norvaneCommandId").toInt());
      if (!command || !IsCommand(command->Action()))
        continue;
      QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
      Settle();
    }
    for (QToolButton* button : fWindow->Ribbon()->findChildren<QToolButton*>()) {
      if (!button->isVisibleTo(fWindow.get()) || !button->isEnabled())
        continue;
      if (button->popupMode() == QToolButton::InstantPopup && button->menu()) {
        RunMenu(*button->menu());
        continue;
      }
      if (button == fWindow->Ribbon()->ApplicationMenuButton() ||
          !IsCommand(button->defaultAction()))
        continue;
      QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
      Settle();
      if (button->popupMode() == QToolButton::MenuButtonPopup && button->menu())
        RunMenu(*button->menu());
    }
  }

  /// Clicks each tab of the ribbon's tab bar in turn and runs its buttons.
  void RunRibbon() {
    detail::TRibbonTabBar* bar = nullptr;
    for (QWidget* child : fWindow->Ribbon()->findChildren<QWidget*>())
      if (auto* tabs = dynamic_cast<detail::TRibbonTabBar*>(child))
        bar = tabs;
    ASSERT_NE(bar, nullptr);
    std::vector<detail::TRibbonTabBar::TTab> tabs = bar->Tabs();
    for (const auto& tab : tabs) {
      for (const auto& now : bar->Tabs())
        if (now.CommandId == tab.CommandId)
          QTest::mouseClick(bar, Qt::LeftButton, {}, now.Rect.center());
      QApplication::processEvents();
      ASSERT_EQ(fWindow->Ribbon()->ActiveTab(), tab.CommandId) << tab.Caption.toStdString();
      Settle();
      RunRibbonButtons();
    }
    if (QMenu* menu = fWindow->Ribbon()->ApplicationMenu())
      RunMenu(*menu);
  }

  /// A right click on the row of pPath and the pop-up menu it opens.
  void RunPopupMenu(const std::string& pPath) {
    QMenu* menu = OpenListMenuOn(pPath);
    ASSERT_NE(menu, nullptr) << pPath;
    RunMenu(*menu);
    menu->hide();
  }

  /// A right click on the list's header and the menu of columns it opens
  /// (a menu of its own loop: run from within it).
  void RunHeaderMenu() {
    QHeaderView& header = Tree().Header();
    bool ran = false;
    auto* timer = new QTimer();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [this, timer, &ran] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu)
        return;
      timer->stop();
      timer->deleteLater();
      RunMenu(*menu);
      ran = true;
      menu->close();
    });
    timer->start();
    const QPoint at(10, header.height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, header.mapToGlobal(at));
    QApplication::sendEvent(header.viewport(), &event);
    EXPECT_TRUE(ran) << "the header's menu did not open";
  }

  /// Presses the key of every command that has one, where the focus is.
  void RunKeys() {
    for (TVellCustomAction* action : fWindow->Actions()->Actions()) {
      if (!action->isEnabled() || !fWindow->actions().contains(action))
        continue;
      for (const QKeySequence& key : action->shortcuts()) {
        QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : &Tree();
        const QKeyCombination combination = key[0];
        QTest::keyClick(focus, combination.key(), combination.keyboardModifiers());
        Settle();
      }
    }
  }

  /// Every gesture of the window in its state now.
  void RunEverything(const std::string& pRow) {
    RunRibbon();
    Select({pRow});
    RunPopupMenu(pRow);
    Select({pRow});
    RunKeys();
    RunHeaderMenu();
    Select({pRow});
    QTest::mouseClick(fWindow->findChild<QToolButton*>("QueryComposerBtn"), Qt::LeftButton);
    Settle();
    if (QSystemTrayIcon* tray = fWindow->TrayIcon(); tray && tray->contextMenu())
      RunMenu(*tray->contextMenu());
  }

  std::string fTree;
  std::map<TVellCustomAction*, std::function<void(TVellCustomAction&)>> fSaved;
  std::set<std::string> fReached;
};

TEST_F(MainWindowReachTest, EveryCommandOfTheWindowRunsFromAControlAMenuOrAKey) {
  OpenOverTree();
  CountActions();
  // A program started without administrator rights.
  TRibbon& ribbon = *fWindow->Ribbon();
  ribbon.SetApplicationModes(
      (ribbon.ApplicationModes() | ribbon_mode::NotAdministrator) & ~ribbon_mode::Administrator);
  // One file selected, then one folder, then two files.
  Select({fTree + "/a.txt"});
  RunEverything(fTree + "/a.txt");
  RunEverything(fTree + "/docs");
  Select({fTree + "/a.txt", fTree + "/b.txt"});
  RunRibbon();
  RunPopupMenu(fTree + "/b.txt");
  // The start and stop buttons while a search runs; Escape stops it too.
  fOptions->SetShowStartButton(true);
  fWindow->SetRibbonApplicationModes();
  fSearches->ChangeContainerState(TSearchState::ssSearching);
  RunEverything(fTree + "/a.txt");
  fSearches->ChangeContainerState(TSearchState::ssFinished);
  // A program started with administrator rights and the debug log on.
  ribbon.SetApplicationModes(
      (ribbon.ApplicationModes() | ribbon_mode::Administrator | ribbon_mode::DebugLog) &
      ~ribbon_mode::NotAdministrator);
  RunRibbon();

  std::vector<std::string> unreached;
  for (TVellCustomAction* action : fWindow->Actions()->Actions())
    if (!fReached.count(action->objectName().toStdString()))
      unreached.push_back(action->objectName().toStdString());
  EXPECT_TRUE(unreached.empty()) << [&] {
    std::string names;
    for (const std::string& name : unreached)
      names += " " + name;
    return "nothing a user can reach runs:" + names;
  }();
}

} // namespace
} // namespace norvane
