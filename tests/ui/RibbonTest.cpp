// The ribbon control over a small layout of its own: loading by resource
// name, commands bound to the window's actions, modes, contextual tabs,
// galleries, minimising with its state file, and the keyboard.
#include "ui/Ribbon.h"

#include "ui/detail/RibbonKeyTips.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <unistd.h>

namespace norvane {
namespace {

// Command ids of the test layout.
enum : int {
  // The ids run upwards and there are 21 of them, one for each name in the table below. The first
  // test counts the commands a load creates, so a new id in that table also changes the number
  // expected there.
  kApp = 2,
  kTabMain = 3,
  kTabMore = 4,
  kConTab = 5,
  kTabContext = 6,
  kGrpAlways = 10,
  kGrpAdmin = 11,
  kGrpContext = 12,
  kGrpMore = 13,
  kOpen = 20,
  kToggle = 21,
  kCheck = 22,
  kGallery = 23,
  kCombo = 24,
  kSpin = 25,
  kDrop = 26,
  kAdminOnly = 27,
  kExit = 28,
  kContextCmd = 29,
  kMenuOnly = 30,
  kGalleryCommands = 31,
};

// Registers two things under one name: a table that pairs command names with ids, and a layout
// that refers to commands by id alone. The names are the link to the window, since the fixture
// gives its actions the same object names. SetUp calls this again before each fixture test.
void RegisterTestRibbon() {
  auto table = std::make_shared<TRibbonMarkupElementList>("TestRibbon");
  for (const auto& [name, id] :
       std::vector<std::pair<const char*, int>>{{"AppMenu", kApp},
                                                {"TabMain", kTabMain},
                                                {"TabMore", kTabMore},
                                                {"ConTabThings", kConTab},
                                                {"TabThings", kTabContext},
                                                {"GrpAlways", kGrpAlways},
                                                {"GrpAdmin", kGrpAdmin},
                                                {"GrpThings", kGrpContext},
                                                {"GrpMore", kGrpMore},
                                                {"OpenAction", kOpen},
                                                {"ToggleAction", kToggle},
                                                {"CheckAction", kCheck},
                                                {"GalleryAction", kGallery},
                                                {"ComboAction", kCombo},
                                                {"SpinAction", kSpin},
                                                {"DropAction", kDrop},
                                                {"AdminAction", kAdminOnly},
                                                {"ExitAction", kExit},
                                                {"ThingAction", kContextCmd},
                                                {"MenuOnlyAction", kMenuOnly},
                                                {"CommandGalleryAction", kGalleryCommands}})
    table->Add({name, id});
  TRibbonMarkupElementList::Register(table);

  using K = TRibbonControlKind;
  using S = TRibbonControlSize;
  // The layout is pure data and makes no widgets. The one-letter aliases above only keep the
  // aggregate initialisers short. Those initialisers depend on field order, so a field added in
  // the middle of TRibbonControl shifts what follows it here.
  auto layout = std::make_shared<TRibbonLayout>();
  layout->ResourceName = "TestRibbon";
  layout->ApplicationMenuCommandId = kApp;
  // The number before the last false is the mode mask of an item. Zero, as here, keeps the exit
  // item in the menu under both mode sets the mode test reads it with, while the admin item's 0x4
  // needs that bit to be set.
  TRibbonControl exitItem{K::rckButton, kExit, S::rcsSmall, "exit", {}, {}, 0, false};
  TRibbonControl adminItem{K::rckButton, kAdminOnly, S::rcsSmall, "admin", {}, {}, 0x4, false};
  layout->ApplicationMenu = {adminItem, exitItem};
  // Open sits on the quick-access bar and in the first tab too, so one command has two widgets.
  // Tests that look for the second one, or that switch tabs and still find Open visible, rely on
  // this.
  layout->QuickAccessCommands = {kOpen};
  TRibbonTab main{kTabMain, "&Main", {}};
  // This group holds one control of each kind the tests on the first tab need. Its mask 0x1 puts
  // it in a different mode from the admin group, so either group can be shown without the other.
  main.Groups.push_back(
      {kGrpAlways,
       "Always",
       {{K::rckButton, kOpen, S::rcsLarge, "open", {}, {}, 0, false},
        {K::rckToggleButton, kToggle, S::rcsSmall, "preview", {}, {}, 0, false},
        {K::rckCheckBox, kCheck, S::rcsSmall, {}, {}, {}, 0, false},
        {K::rckDropDownButton,
         kDrop,
         S::rcsSmall,
         "menu",
         "Drop",
         {{K::rckButton, kMenuOnly, S::rcsSmall, {}, {}, {}, 0, false}},
         0,
         false},
        {K::rckGallery, kGallery, S::rcsSmall, "groups", {}, {}, 0, false},
        {K::rckDropDownGallery, kGalleryCommands, S::rcsLarge, "columns", "Picks", {}, 0, false}},
       0x1});
  // The admin command appears here and in the application menu, both with mask 0x4, so a single
  // mode switch can be checked in the panel and in the menu.
  main.Groups.push_back({kGrpAdmin,
                         "Admin",
                         {{K::rckButton, kAdminOnly, S::rcsLarge, "admin", {}, {}, 0, false}},
                         0x4});
  // The access key is O because M already belongs to "&Main". Alt+O and the tip "O" in the
  // keyboard tests come from this ampersand.
  TRibbonTab more{kTabMore, "M&ore", {}};
  // The combo box is a child of the spinner, not a control beside it, yet it has a command and a
  // key tip of its own. That is why this tab is expected to show two tips.
  more.Groups.push_back({kGrpMore,
                         "Values",
                         {{K::rckSpinner,
                           kSpin,
                           S::rcsSmall,
                           {},
                           {},
                           {{K::rckComboBox, kCombo, S::rcsSmall, {}, {}, {}, 0, false}},
                           0,
                           false}},
                         0x1});
  layout->Tabs = {main, more};
  TRibbonTab things{kTabContext, "&Things", {}};
  things.Groups.push_back({kGrpContext,
                           "Things",
                           {{K::rckButton, kContextCmd, S::rcsLarge, "star", {}, {}, 0, false}},
                           0x1});
  // Two ids are in play here. Availability is set with the id of the set, kConTab, while
  // VisibleTabs and ActiveTab report the id of the tab inside it, kTabContext.
  layout->ContextualTabs = {{kConTab, "Things", {things}}};
  TRibbonLayout::Register(layout);
}

// Prepares a window with an empty ribbon and the actions its commands look for. Loading is left to
// the tests, so that they can add or rename actions, or set callbacks, before commands are
// created.
class RibbonTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterTestRibbon();
    fWindow = std::make_unique<QWidget>();
    auto* rows = new QVBoxLayout(fWindow.get());
    fRibbon = new TRibbon(fWindow.get());
    rows->addWidget(fRibbon);
    rows->addStretch(1);
    // An action's text is its object name without "Action", so "OpenAction" reads "Open". Expected
    // menu entries, check box texts and key tips come from these words. SpinAction is left out on
    // purpose of the first test, which expects the spin command to have no action.
    for (const char* name : {"OpenAction", "ToggleAction", "CheckAction", "DropAction",
                             "AdminAction", "ExitAction", "ThingAction", "MenuOnlyAction"}) {
      auto* action = new QAction(QString(name).remove("Action"), fWindow.get());
      action->setObjectName(name);
    }
    // Both must be checkable, or a click on their controls would trigger them without changing the
    // checked state that the tests read back.
    Action("ToggleAction")->setCheckable(true);
    Action("CheckAction")->setCheckable(true);
    fGallery = new TRibbonCollectionAction(fWindow.get());
    fGallery->setObjectName("GalleryAction");
    fGallery->setText("Kinds");
    fGallery->SetItems({{"Documents", {}, 0, {}}, {"Pictures", {}, 0, {}}, {"Music", {}, 0, {}}});
    fCombo = new TRibbonCollectionAction(fWindow.get());
    fCombo->setObjectName("ComboAction");
    fCombo->SetItems({{"Bytes", {}, 0, {}}, {"KB", {}, 0, {}}});
    fCommandGallery = new TRibbonCollectionAction(fWindow.get());
    fCommandGallery->setObjectName("CommandGalleryAction");
    // This item has no text, just a command id. Its caption therefore comes from the action of
    // that command, which the drop-down test uses by changing the text of MenuOnlyAction and
    // finding it in the menu.
    fCommandGallery->SetItems({{{}, {}, kMenuOnly, {}}});
    fWindow->resize(900, 300);
  }

  // Key events and focus checks need an active window, so tests call this before they use the
  // keyboard. A failed ASSERT here leaves this helper only; the calling test is marked as failed
  // but runs on.
  void ShowActive() {
    fWindow->show();
    QApplication::setActiveWindow(fWindow.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(fWindow.get()));
  }

  // Searches the window's descendants by object name, so it returns null for an action that has
  // been renamed. A test that renames one must reach it by its old name just once.
  QAction* Action(const char* pName) const { return fWindow->findChild<QAction*>(pName); }

  // Owns the whole tree. The raw pointers below are children of this window and are deleted with
  // it, so they must not be deleted separately or used after it is reset.
  std::unique_ptr<QWidget> fWindow;
  TRibbon* fRibbon = nullptr;
  TRibbonCollectionAction* fGallery = nullptr;
  TRibbonCollectionAction* fCombo = nullptr;
  TRibbonCollectionAction* fCommandGallery = nullptr;
};

TEST_F(RibbonTest, LoadsByResourceNameInAnyCaseAndMakesEveryCommandInIdOrder) {
  std::vector<int> created;
  // Set before the first Load because commands are created during loading. It also covers the
  // failed attempt: a command made for the unknown name would push the count above 21.
  fRibbon->OnCommandCreate = [&](TUICommand& pCommand) { created.push_back(pCommand.CommandId()); };
  EXPECT_FALSE(fRibbon->Load("NoSuchRibbon"));
  EXPECT_FALSE(fRibbon->IsLoaded());
  ASSERT_TRUE(fRibbon->Load("TESTRIBBON"));
  // Tabs, groups, the application menu and the contextual set count as commands too: 5 of those at
  // the top, 4 groups and 12 controls make 21.
  ASSERT_EQ(created.size(), 21u);
  EXPECT_TRUE(std::is_sorted(created.begin(), created.end()));
  // Each command drives the window's action of its name; galleries and
  // spinners get the command kinds their controls need.
  EXPECT_EQ(fRibbon->Command(kOpen)->Action(), Action("OpenAction"));
  EXPECT_EQ(fRibbon->CommandByName("OpenAction"), fRibbon->Command(kOpen));
  EXPECT_NE(dynamic_cast<TUICommandCollection*>(fRibbon->Command(kGallery)), nullptr);
  EXPECT_EQ(fGallery->UICommand(), fRibbon->Command(kGallery));
  EXPECT_NE(dynamic_cast<TUICommandDecimal*>(fRibbon->Command(kSpin)), nullptr);
  // A command exists even when the window has no action of its name. Callers must therefore expect
  // null from Action() on a valid command.
  EXPECT_EQ(fRibbon->Command(kSpin)->Action(), nullptr);

  std::vector<int> destroyed;
  fRibbon->OnCommandDestroy = [&](TUICommand& pCommand) {
    destroyed.push_back(pCommand.CommandId());
  };
  fRibbon->Unload();
  EXPECT_EQ(destroyed.size(), created.size());
  // The collection action belongs to the window and outlives the command, so unloading has to
  // clear its back pointer or it would point to a destroyed object.
  EXPECT_EQ(fGallery->UICommand(), nullptr);
  EXPECT_EQ(fRibbon->Command(kOpen), nullptr);
}

TEST_F(RibbonTest, ModesSwitchGroupsAndApplicationMenuItems) {
  ASSERT_TRUE(fRibbon->Load("TestRibbon"));
  ShowActive();
  // Reads the menu afresh on each call, because its entries change with the modes and a list taken
  // earlier would be out of date.
  auto menuTexts = [this] {
    QStringList texts;
    for (QAction* action : fRibbon->ApplicationMenu()->actions())
      texts << action->text();
    return texts;
  };
  fRibbon->SetApplicationModes(0x1);
  // kGrpMore carries 0x1 as well but is not listed, since the result covers the groups of the
  // shown tab, not those of the whole ribbon.
  EXPECT_EQ(fRibbon->VisibleGroups(), (std::vector<int>{kGrpAlways}));
  EXPECT_FALSE(fRibbon->IsCommandVisible(kAdminOnly));
  EXPECT_EQ(menuTexts(), QStringList({"Exit"}));

  fRibbon->SetApplicationModes(0x1 | 0x4);
  // The mask is now 5. Always gives 1 & 5 = 1 and Admin gives 4 & 5 = 4, both non-zero, so both
  // groups show. Below, with mask 4, Always gives 1 & 4 = 0 and disappears.
  EXPECT_EQ(fRibbon->VisibleGroups(), (std::vector<int>{kGrpAlways, kGrpAdmin}));
  EXPECT_TRUE(fRibbon->IsCommandVisible(kAdminOnly));
  EXPECT_EQ(menuTexts(), QStringList({"Admin", "Exit"}));

  // A group of no current mode is hidden even when others are set.
  fRibbon->SetApplicationModes(0x4);
  EXPECT_EQ(fRibbon->VisibleGroups(), (std::vector<int>{kGrpAdmin}));
  EXPECT_FALSE(fRibbon->IsCommandVisible(kOpen));
}

TEST_F(RibbonTest, ContextualTabShowsOnlyWhileAvailable) {
  ASSERT_TRUE(fRibbon->Load("TestRibbon"));
  ShowActive();
  EXPECT_EQ(fRibbon->VisibleTabs(), (std::vector<int>{kTabMain, kTabMore}));
  // Asking for a tab that is not available is refused with false and leaves the active tab as it
  // was, as the check after the next call confirms.
  EXPECT_FALSE(fRibbon->SetActiveTab(kTabContext));

  fRibbon->SetContextualTabAvailability(kConTab, TContextAvailability::caAvailable);
  EXPECT_EQ(fRibbon->VisibleTabs(), (std::vector<int>{kTabMain, kTabMore, kTabContext}));
  EXPECT_EQ(fRibbon->ActiveTab(), kTabMain);
  ASSERT_TRUE(fRibbon->SetActiveTab(kTabContext));
  EXPECT_TRUE(fRibbon->IsCommandVisible(kContextCmd));
  // (Open stays on the quick-access bar.)
  EXPECT_FALSE(fRibbon->IsCommandVisible(kToggle));
  EXPECT_TRUE(fRibbon->IsCommandVisible(kOpen));

  // Hiding the set while its tab is shown goes back to the first tab.
  fRibbon->SetContextualTabAvailability(kConTab, TContextAvailability::caNotAvailable);
  EXPECT_EQ(fRibbon->ActiveTab(), kTabMain);
  // A control on a hidden contextual tab is reported as null, so callers have to ask ControlOf
  // again after an availability change and cope with getting nothing.
  EXPECT_EQ(fRibbon->ControlOf(kContextCmd), nullptr);
  EXPECT_TRUE(fRibbon->IsCommandVisible(kToggle));

  // Active: shown and selected.
  fRibbon->SetContextualTabAvailability(kConTab, TContextAvailability::caActive);
  EXPECT_EQ(fRibbon->ActiveTab(), kTabContext);
}

TEST_F(RibbonTest, AContextualTabComingOrGoingLeavesTheShownTabsControlsAlone) {
  // The window shows its contextual tab after the list's paint, while the
  // user may be typing in a field of the shown tab or clicking its gallery.
  // (The spinner takes input once a command drives it.)
  auto* spinAction = new QAction("Spin", fWindow.get());
  // The action needs its object name before Load, because that is the name the spin command looks
  // for when it is bound.
  spinAction->setObjectName("SpinAction");
  ASSERT_TRUE(fRibbon->Load("TestRibbon"));
  ShowActive();
  // Shows and hides the contextual set once. Running the deferred deletions after each step
  // matters: a control replaced with deleteLater would otherwise still be alive at the checks and
  // a rebuild would go unnoticed.
  const auto toggleContext = [this] {
    for (const TContextAvailability availability :
         {TContextAvailability::caAvailable, TContextAvailability::caNotAvailable}) {
      fRibbon->SetContextualTabAvailability(kConTab, availability);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  };
  // QPointer turns null when its widget is deleted, so the checks after the toggle can tell a
  // surviving gallery from a new one without touching freed memory.
  const QPointer<QWidget> gallery = fRibbon->ControlOf(kGallery);
  ASSERT_FALSE(gallery.isNull());
  const QPointer<QToolButton> cell = gallery->findChild<QToolButton*>();
  ASSERT_FALSE(cell.isNull());
  toggleContext();
  ASSERT_FALSE(gallery.isNull());
  EXPECT_EQ(fRibbon->ControlOf(kGallery), gallery.data());
  ASSERT_FALSE(cell.isNull());
  // The cell must keep its action too. A gallery that survives but has its items refilled could
  // leave the cell with no action or a different one.
  ASSERT_NE(cell->defaultAction(), nullptr);
  EXPECT_EQ(cell->defaultAction()->text(), "Documents");

  ASSERT_TRUE(fRibbon->SetActiveTab(kTabMore));
  const QPointer<QDoubleSpinBox> spin = fWindow->findChild<QDoubleSpinBox*>();
  ASSERT_FALSE(spin.isNull());
  spin->setFocus(Qt::OtherFocusReason);
  // Selecting the text first makes "12" replace the old value instead of being added to it. No
  // Enter follows, so the text is still being edited when the contextual tab comes and goes.
  spin->selectAll();
  QTest::keyClicks(spin, "12");
  ASSERT_EQ(QApplication::focusWidget(), spin.data());
  toggleContext();
  EXPECT_EQ(fRibbon->ActiveTab(), kTabMore);
  ASSERT_FALSE(spin.isNull());
  EXPECT_EQ(fRibbon->ControlOf(kSpin), spin.data());
  EXPECT_EQ(QApplication::focusWidget(), spin.data());
  EXPECT_EQ(spin->text(), "12");
}

TEST_F(RibbonTest, ButtonsMirrorTheirActionAndAClickExecutesIt) {
  ASSERT_TRUE(fRibbon->Load("TestRibbon"));
  ShowActive();
  QAction* open = Action("OpenAction");
  // Text and shortcut change after loading, so the checks below show that the button follows its
  // action live. The accessible name drops the ampersand, which only marks the access key.
  open->setText("&Open file");
  open->setShortcut(QKeySequence("Ctrl+O"));
  auto* button = qobject_cast<QToolButton*>(fRibbon->ControlOf(kOpen));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->accessibleName(), "Open file");
  EXPECT_TRUE(button->isEnabled());
  int runs = 0;
  QObject::connect(open, &QAction::triggered, [&runs] { ++runs; });
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(runs, 1);

  // A disabled action has to block the click itself, not merely look grey, so the count stays at 1
  // after the second click.
  open->setEnabled(false);
  EXPECT_FALSE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(runs, 1);

  QAction* toggle = Action("ToggleAction");
  auto* toggleButton = qobject_cast<QToolButton*>(fRibbon->ControlOf(kToggle));
  ASSERT_NE(toggleButton, nullptr);
  // The action goes to checked by code and the button follows. The click then flips the same state
  // from true to false, so the two never hold separate values.
  toggle->setChecked(true);
  EXPECT_TRUE(toggleButton->isChecked());
  QTest::mouseClick(toggleButton, Qt::LeftButton);
  EXPECT_FALSE(toggle->isChecked());

  // The check box follows the action both ways.
  QAction* check = Action("CheckAction");
  auto* box = qobject_cast<QCheckBox*>(fRibbon->ControlOf(kCheck));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Check");
  check->setChecked(true);
  EXPECT_TRUE(box->isChecked());
  box->click();
  EXPECT_FALSE(check->isChecked());
  EXPECT_FALSE(box->isChecked());

  // The quick-access bar runs the same action.
  open->setEnabled(true);
  // Both Open buttons carry the same command id property, so the search leaves out the panel's
  // button and any hidden one. The count then goes from 1 to 2, as the click on the disabled
  // button added nothing.
  QToolButton* quick = nullptr;
  for (auto* candidate : fRibbon->findChildren<QToolButton*>())
    if (candidate->property("norvaneCommandId").toInt() == kOpen && candidate != button &&
        candidate->isVisible())
      quick = candidate;
  ASSERT_NE(quick, nullptr);
  QTest::mouseClick(quick, Qt::LeftButton);
  EXPECT_EQ(runs, 2);
}

TEST_F(RibbonTest, CommandWithoutActionShowsItsLabelDisabled) {
  // Renaming the action before Load breaks the match by object name, so the open command finds
  // nothing to drive.
  Action("OpenAction")->setObjectName("Renamed");
  ASSERT_TRUE(fRibbon->Load("TestRibbon"));
  ShowActive();
  auto* button = qobject_cast<QToolButton*>(fRibbon->ControlOf(kOpen));
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isEnabled());
  // A drop-down of its own items opens without an action of its own.
  Action("DropAction")->setObjectName("Gone");
  // Loads again over a loaded ribbon so that the second rename takes effect. Controls are rebuilt
  // by this, so the drop-down is fetched afterwards and the earlier button pointer is not used
  // again.
  fRibbon->Load("TestRibbon");
  auto* drop = qobject_cast<QToolButton*>(fRibbon->ControlOf(kDrop));
  ASSERT_NE(drop, nullptr);
  EXPECT_TRUE(drop->isEnabled());
  // With its action out of reach, the name can only come from the label in the layout. Both happen
  // to read "Drop".
  EXPECT_EQ(drop->accessibleName(), "Drop");
}

TEST_F(RibbonTest, GalleryAndComboBoxSelectItems) {
  ASSERT_TRUE(fRibbon->Load("TestRibbon"));
  ShowActive();
  int picks = 0;
  fGallery->OnItemSelected = [&picks](TRibbonCollectionAction&) { ++picks; };
  int triggered = 0;
  QObject::connect(fGallery, &QAction::triggered, [&triggered] { ++triggered; });
  QWidget* gallery = fRibbon->ControlOf(kGallery);
  ASSERT_NE(gallery, nullptr);
  QToolButton* pictures = nullptr;
  // The property holds the item's index. A button without it would read as 0 through toInt, so
  // looking for index 1 cannot pick such a button by mistake.
  for (auto* cell : gallery->findChildren<QToolButton*>())
    if (cell->property("norvaneGalleryItem").toInt() == 1)
      pictures = cell;
  ASSERT_NE(pictures, nullptr);
  QTest::mouseClick(pictures, Qt::LeftButton);
  EXPECT_EQ(fGallery->SelectedItem(), 1);
  EXPECT_EQ(picks, 1);
  EXPECT_EQ(triggered, 1);

  // New items show after the queued rebuild; the selection is checked.
  fGallery->SetItems({{"Archives", {}, 0, {}}, {"Videos", {}, 0, {}}});
  QCoreApplication::processEvents();
  // The rebuild may have replaced the gallery widget, so the old pointer must not be used and the
  // control is looked up again.
  gallery = fRibbon->ControlOf(kGallery);
  QStringList labels;
  for (auto* cell : gallery->findChildren<QToolButton*>())
    if (cell->property("norvaneGalleryItem").isValid())
      labels << cell->defaultAction()->text() + (cell->isChecked() ? "*" : "");
  EXPECT_EQ(labels, QStringList({"Archives", "Videos*"}));

  ASSERT_TRUE(fRibbon->SetActiveTab(kTabMore));
  auto* combo = qobject_cast<QComboBox*>(fRibbon->ControlOf(kCombo));
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->count(), 2);
  int comboPicks = 0;
  fCombo->OnItemSelected = [&comboPicks](TRibbonCollectionAction&) { ++comboPicks; };
  // A selection made by code moves the combo box but does not call OnItemSelected. The Down key
  // below goes from 0 to 1 as a user's choice and is reported once.
  fCombo->SetSelectedItem(0);
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_EQ(comboPicks, 0);
  combo->setFocus();
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(fCombo->SelectedItem(), 1);
  EXPECT_EQ(comboPicks, 1);

  // The spinner shows the decimal command's value and reports edits.
  auto* decimal = dynamic_cast<TUICommandDecimal*>(fRibbon->Command(kSpin));
  ASSERT_NE(decimal, nullptr);
  auto* spin = qobject_cast<QDoubleSpinBox*>(fRibbon->ControlOf(kSpin));
  ASSERT_NE(spin, nullptr);
  decimal->SetValue(42);
  EXPECT_EQ(spin->value(), 42);
  // Starts at -1, a value not used in this test, so the check for 7 cannot pass unless the
  // callback has run.
  double reported = -1;
  decimal->OnValueChanged = [&reported](TUICommandDecimal& pCommand) {
    reported = pCommand.Value();
  };
  spin->setValue(7);
  EXPECT_EQ(reported, 7);
  EXPECT_EQ(decimal->Value(), 7);
}

TEST_F(RibbonTest, DropDownGalleryIsDisplayedWhileItsMenuIsOpen) {
  ASSERT_TRUE(fRibbon->Load("TestRibbon"));
  ShowActive();
  Action("MenuOnlyAction")->setText("&Pick && more");
  auto* button = qobject_cast<QToolButton*>(fRibbon->ControlOf(kGalleryCommands));
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(fRibbon->IsCaptionDisplayed("&Pick && more"));
  bool seenOpen = false;
  QStringList entries;
  // showMenu does not return until the menu is closed, so the checks are queued first and run
  // inside the menu's own event loop. Results go into variables that are tested once the call is
  // back.
  QTimer::singleShot(0, [&] {
    QMenu* menu = button->menu();
    ASSERT_NE(menu, nullptr);
    if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, 60000))
      return;
    for (QAction* action : menu->actions())
      entries << action->text();
    // The caption as given, without its access keys, or without a
    // translation's "(&X)" suffix finds it; a part of it does not.
    seenOpen = fRibbon->IsCaptionDisplayed("&Pick && more") &&
               fRibbon->IsCaptionDisplayed("Pick & more (&P)") &&
               !fRibbon->IsCaptionDisplayed("Pick");
    // Closing the menu is what lets showMenu return. Without it the test would hang with the menu
    // open.
    menu->close();
  });
  button->showMenu();
  EXPECT_TRUE(seenOpen);
  EXPECT_EQ(entries, QStringList({"&Pick && more"}));
  EXPECT_FALSE(fRibbon->IsCaptionDisplayed("&Pick && more"));
}

TEST_F(RibbonTest, MinimisesByDoubleClickAndCtrlF1AndKeepsItInItsFile) {
  // mkdtemp writes the generated name into this buffer, so it has to be a writable array and not a
  // pointer to a literal. The unique folder keeps parallel runs apart.
  char folder[] = "/tmp/norvane-ribbon-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/RibbonOptions.xml";
  ASSERT_TRUE(fRibbon->Load("TestRibbon"));
  fRibbon->SetSettingsFilePath(file);
  ShowActive();
  // Measured while the ribbon is still unfolded; the file does not exist yet, so setting its path
  // has not minimised anything.
  const int fullHeight = fRibbon->sizeHint().height();
  std::vector<bool> reported;
  fRibbon->OnMinimizedChanged = [&reported](bool pValue) { reported.push_back(pValue); };

  QWidget* tabBar = fRibbon->findChild<QWidget*>("RibbonTabBar");
  ASSERT_NE(tabBar, nullptr);
  // The point 20 pixels in lies on the first tab. The single click further down uses the same spot
  // and brings up Open, which is on that tab.
  QTest::mouseDClick(tabBar, Qt::LeftButton, {}, QPoint(20, tabBar->height() / 2));
  EXPECT_TRUE(fRibbon->Minimized());
  EXPECT_LT(fRibbon->sizeHint().height(), fullHeight);
  EXPECT_FALSE(fRibbon->IsCommandVisible(kOpen));

  // A click on a tab shows the panel for one command, which folds it again.
  QTest::mouseClick(tabBar, Qt::LeftButton, {}, QPoint(20, tabBar->height() / 2));
  EXPECT_TRUE(fRibbon->IsCommandVisible(kOpen));
  QTest::mouseClick(fRibbon->ControlOf(kOpen), Qt::LeftButton);
  EXPECT_FALSE(fRibbon->IsCommandVisible(kOpen));
  EXPECT_TRUE(fRibbon->Minimized());

  QTest::keyClick(fWindow.get(), Qt::Key_F1, Qt::ControlModifier);
  EXPECT_FALSE(fRibbon->Minimized());
  EXPECT_TRUE(fRibbon->IsCommandVisible(kOpen));
  // Two entries, not four: unfolding the panel for one command and folding it again is temporary
  // and leaves the minimised state, and so the callback, alone.
  EXPECT_EQ(reported, (std::vector<bool>{true, false}));

  // The state file carries the state to the next ribbon.
  fRibbon->SetMinimized(true);
  // This ribbon has no parent and loads no layout, so its state can only come from the file, which
  // SetMinimized must already have written.
  TRibbon next;
  next.SetSettingsFilePath(file);
  EXPECT_TRUE(next.Minimized());
  // A damaged file keeps the default.
  {
    // The elements are left unclosed although the value 1 is readable, so a reader that took it
    // before noticing the damage would fail. The inner block closes the file, which flushes it
    // before the next ribbon reads it.
    QFile damaged(QString::fromStdString(file));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("<RibbonOptions><Minimized>1");
  }
  TRibbon other;
  other.SetSettingsFilePath(file);
  EXPECT_FALSE(other.Minimized());
  std::filesystem::remove_all(folder);
}

TEST_F(RibbonTest, KeyboardReachesTabsAndControls) {
  ASSERT_TRUE(fRibbon->Load("TestRibbon"));
  fRibbon->SetContextualTabAvailability(kConTab, TContextAvailability::caAvailable);
  ShowActive();
  // Alt with a tab's access key shows it and focuses the tab bar.
  QTest::keyClick(fWindow.get(), Qt::Key_O, Qt::AltModifier);
  EXPECT_EQ(fRibbon->ActiveTab(), kTabMore);
  QWidget* tabBar = fRibbon->findChild<QWidget*>("RibbonTabBar");
  ASSERT_NE(tabBar, nullptr);
  EXPECT_TRUE(tabBar->hasFocus());
  // Arrows walk the visible tabs, wrapping round.
  QTest::keyClick(tabBar, Qt::Key_Right);
  EXPECT_EQ(fRibbon->ActiveTab(), kTabContext);
  QTest::keyClick(tabBar, Qt::Key_Right);
  EXPECT_EQ(fRibbon->ActiveTab(), kTabMain);
  QTest::keyClick(tabBar, Qt::Key_Left);
  EXPECT_EQ(fRibbon->ActiveTab(), kTabContext);
  // Down enters the shown tab's controls.
  QTest::keyClick(tabBar, Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), fRibbon->ControlOf(kContextCmd));
  int runs = 0;
  QObject::connect(Action("ThingAction"), &QAction::triggered, [&runs] { ++runs; });
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(runs, 1);
}

/// The letters of the tips shown, and the widget of each.
std::map<QString, QWidget*> TipsOf(const TRibbon& pRibbon) {
  // emplace keeps the first widget for a repeated key, so duplicate letters make the map smaller
  // than the number of tips and show up in the size checks.
  std::map<QString, QWidget*> tips;
  for (const auto& [keys, widget] : pRibbon.KeyTips())
    tips.emplace(keys, widget);
  return tips;
}

TEST_F(RibbonTest, AltAloneShowsKeyTipsOnTabsAndALetterRunsAControl) {
  ASSERT_TRUE(fRibbon->Load("TestRibbon"));
  auto* field = new QLineEdit(fWindow.get());
  fWindow->layout()->addWidget(field);
  ShowActive();
  field->setFocus();
  int opens = 0;
  QObject::connect(Action("OpenAction"), &QAction::triggered, [&opens] { ++opens; });

  // Alt pressed and released on its own: the application menu, the two tabs
  // by their access keys, and the quick-access button by number.
  QTest::keyClick(field, Qt::Key_Alt);
  ASSERT_TRUE(fRibbon->KeyTipsShown());
  std::map<QString, QWidget*> tips = TipsOf(*fRibbon);
  QWidget* tabBar = fRibbon->findChild<QWidget*>("RibbonTabBar");
  // Checked before the lookups below, because operator[] on the map adds an entry for a missing
  // key and would change the size.
  ASSERT_EQ(tips.size(), 4u);
  EXPECT_EQ(tips["F"], fRibbon->ApplicationMenuButton());
  // Both tabs answer with the tab bar because they are not widgets of their own. The letter, not
  // the widget, tells which tab is meant.
  EXPECT_EQ(tips["M"], tabBar);
  EXPECT_EQ(tips["O"], tabBar);
  ASSERT_NE(tips["1"], nullptr);
  EXPECT_EQ(tips["1"]->property("norvaneCommandId").toInt(), kOpen) << "the quick-access button";
  for (QWidget* badge : fWindow->findChildren<QWidget*>("RibbonKeyTip"))
    EXPECT_TRUE(badge->isVisible() && fWindow->rect().contains(badge->geometry()));
  // The keys go to the tips, not to the field.
  QTest::keyClick(field, Qt::Key_X);
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_TRUE(fRibbon->KeyTipsShown());

  // "O" shows the second tab with tips on its fields; Escape goes back to
  // the tabs, "M" shows the first one.
  QTest::keyClick(field, Qt::Key_O);
  EXPECT_EQ(fRibbon->ActiveTab(), kTabMore);
  tips = TipsOf(*fRibbon);
  EXPECT_EQ(tips.size(), 2u) << "the spinner and its unit";
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_EQ(TipsOf(*fRibbon).count("M"), 1u);
  QTest::keyClick(field, Qt::Key_M);
  EXPECT_EQ(fRibbon->ActiveTab(), kTabMain);
  tips = TipsOf(*fRibbon);
  // Every control of the tab has a tip of its own near it, and no tip is
  // the start of another.
  std::set<QWidget*> targets;
  // The prefix rule lets a tip fire as soon as it is complete. With both "O" and "OP" on show,
  // typing O would run the first and the second could never be reached.
  for (const auto& [keys, widget] : tips) {
    targets.insert(widget);
    for (const auto& [other, ignored] : tips)
      EXPECT_TRUE(other == keys || !other.startsWith(keys)) << keys.toStdString();
  }
  EXPECT_TRUE(targets.count(fRibbon->ControlOf(kOpen)));
  EXPECT_TRUE(targets.count(fRibbon->ControlOf(kCheck)));
  EXPECT_TRUE(targets.count(fRibbon->ControlOf(kDrop)));
  for (const auto& [keys, widget] : tips) {
    // The control's rectangle is mapped to window coordinates so it can be compared with the
    // badges. A badge counts as near when its centre lies in that rectangle grown by 8 pixels on
    // each side.
    const QRect target(widget->mapTo(fWindow.get(), QPoint(0, 0)), widget->size());
    bool near = false;
    for (QWidget* badge : fWindow->findChildren<QWidget*>("RibbonKeyTip"))
      if (badge->isVisible() && target.adjusted(-8, -8, 8, 8).contains(badge->geometry().center()))
        near = true;
    EXPECT_TRUE(near) << keys.toStdString();
  }

  // The open command's letter runs it once, ends the tips and gives the
  // focus back to the field.
  QString openKey;
  for (const auto& [keys, widget] : tips)
    if (widget == fRibbon->ControlOf(kOpen))
      openKey = keys;
  // The second tab also used "O", but the tab tips are gone at this level, so the letter is free
  // again for the controls.
  ASSERT_EQ(openKey, "O") << "its caption's first letter";
  QTest::keyClick(field, Qt::Key_O);
  EXPECT_EQ(opens, 1);
  EXPECT_FALSE(fRibbon->KeyTipsShown());
  // Badges may still exist after the tips end, so the test looks at their visibility and not at
  // their number.
  const QList<QWidget*> badges = fWindow->findChildren<QWidget*>("RibbonKeyTip");
  EXPECT_TRUE(std::none_of(badges.begin(), badges.end(),
                           [](QWidget* pBadge) { return pBadge->isVisible(); }));
  EXPECT_TRUE(field->hasFocus());
  // Now the keys reach the field again.
  QTest::keyClick(field, Qt::Key_X);
  EXPECT_EQ(field->text(), "x");
}

TEST_F(RibbonTest, KeyTipsEndByEscapeAltAClickOrAnotherKeyAndAltWithALetterShowsNone) {
  ASSERT_TRUE(fRibbon->Load("TestRibbon"));
  auto* field = new QLineEdit(fWindow.get());
  fWindow->layout()->addWidget(field);
  ShowActive();
  field->setFocus();
  struct TCase {
    const char* Name;
    std::function<void()> End;
  };
  const std::vector<TCase> cases{
      {"Escape", [&] { QTest::keyClick(field, Qt::Key_Escape); }},
      {"Alt again", [&] { QTest::keyClick(field, Qt::Key_Alt); }},
      {"F10", [&] { QTest::keyClick(field, Qt::Key_F10); }},
      {"a click", [&] { QTest::mouseClick(field, Qt::LeftButton); }},
      {"an arrow", [&] { QTest::keyClick(field, Qt::Key_Down); }},
  };
  // The cases share one window, so each has to leave the tips hidden and the focus in the field;
  // otherwise the Alt press of the next case would hide tips instead of showing them.
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    QTest::keyClick(field, Qt::Key_Alt);
    ASSERT_TRUE(fRibbon->KeyTipsShown());
    test.End();
    EXPECT_FALSE(fRibbon->KeyTipsShown());
    EXPECT_TRUE(field->hasFocus());
  }
  // F10 shows them as well.
  QTest::keyClick(field, Qt::Key_F10);
  EXPECT_TRUE(fRibbon->KeyTipsShown());
  fRibbon->HideKeyTips();
  // Alt held for a shortcut shows no tips when it is let go.
  QTest::keyPress(field, Qt::Key_Alt);
  QTest::keyClick(field, Qt::Key_O, Qt::AltModifier);
  QTest::keyRelease(field, Qt::Key_Alt);
  EXPECT_FALSE(fRibbon->KeyTipsShown());
  EXPECT_EQ(fRibbon->ActiveTab(), kTabMore) << "the tab's own shortcut still works";
}

TEST_F(RibbonTest, AMinimisedRibbonShowsATabsControlsForItsKeyTipsAndFoldsBack) {
  ASSERT_TRUE(fRibbon->Load("TestRibbon"));
  ShowActive();
  fRibbon->SetMinimized(true);
  QWidget* panel = fRibbon->findChild<QWidget*>("RibbonPanel");
  ASSERT_NE(panel, nullptr);
  // Called directly instead of through Alt. Tips on the tabs do not need the panel, so it stays
  // folded until a tab letter is typed.
  fRibbon->ShowKeyTips();
  EXPECT_FALSE(panel->isVisible());
  QTest::keyClick(fWindow.get(), Qt::Key_M);
  EXPECT_TRUE(panel->isVisible());
  // The tab level has four tips in this layout, so a larger number shows that the tips now belong
  // to the controls of the opened tab.
  EXPECT_GT(TipsOf(*fRibbon).size(), 4u);
  QTest::keyClick(fWindow.get(), Qt::Key_Escape);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(fRibbon->KeyTipsShown());
  // Escape goes up one level at a time: the first one folded the panel and returned to the tabs,
  // this one ends the tips. Minimised stays true throughout.
  QTest::keyClick(fWindow.get(), Qt::Key_Escape);
  EXPECT_FALSE(fRibbon->KeyTipsShown());
  EXPECT_TRUE(fRibbon->Minimized());
}

TEST(RibbonKeyTipsTest, KeysAreUniqueAndNoneStartsAnother) {
  struct TCase {
    std::vector<QString> Captions;
    std::vector<QString> Keys;
  };
  // In the first row "Open file" finds O taken and uses F from its second word, while "Options"
  // has no other word and falls back to its next letter, P. In the second row "Cut" loses C to
  // "Copy" and takes U.
  const std::vector<TCase> cases{
      // Access keys first, then initials of words, then other letters.
      {{"&Open", "O&ther", "Open file", "Options"}, {"O", "T", "F", "P"}},
      {{"Copy", "Cut", "Copy path"}, {"C", "U", "P"}},
      // Nothing usable in the caption: the first free character.
      {{"", "", "..."}, {"A", "B", "C"}},
  };
  for (const TCase& test : cases)
    EXPECT_EQ(detail::TRibbonKeyTips::AssignKeys(test.Captions), test.Keys);
  // More captions than characters: two-character tips, still unique, none
  // the start of another.
  std::vector<QString> many(80, QStringLiteral("Same"));
  const std::vector<QString> keys = detail::TRibbonKeyTips::AssignKeys(many);
  ASSERT_EQ(keys.size(), many.size());
  // Ordered pairs are compared, so a short key is tested against a longer one whichever comes
  // first. Equal keys fail as well, since a string starts with itself, so this covers uniqueness
  // too.
  for (size_t i = 0; i < keys.size(); ++i)
    for (size_t j = 0; j < keys.size(); ++j)
      if (i != j) {
        EXPECT_FALSE(keys[j].startsWith(keys[i]))
            << keys[i].toStdString() << " " << keys[j].toStdString();
      }
}

TEST_F(RibbonTest, TabGoesRoundTheRibbonsControlsAndEscapeGivesTheKeyboardBack) {
  ASSERT_TRUE(fRibbon->Load("TestRibbon"));
  auto* field = new QLineEdit(fWindow.get());
  auto* other = new QLineEdit(fWindow.get());
  fWindow->layout()->addWidget(field);
  fWindow->layout()->addWidget(other);
  ShowActive();
  field->setFocus();
  QTest::keyClick(field, Qt::Key_M, Qt::AltModifier);
  QWidget* tabBar = fRibbon->findChild<QWidget*>("RibbonTabBar");
  ASSERT_TRUE(tabBar->hasFocus());
  // Many Tabs, forwards and backwards, stay inside the ribbon and reach
  // its controls; the fields below are not in that round.
  std::set<QWidget*> reached;
  // The first 25 steps go forwards and the other 15 backwards. The key is sent to the widget that
  // has the focus at that moment, because sending it to a fixed one would not follow the round.
  for (int i = 0; i < 40; ++i) {
    QTest::keyClick(QApplication::focusWidget(), i < 25 ? Qt::Key_Tab : Qt::Key_Backtab);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(fRibbon->isAncestorOf(focus)) << i;
    reached.insert(focus);
  }
  EXPECT_TRUE(reached.count(fRibbon->ControlOf(kOpen)));
  EXPECT_TRUE(reached.count(fRibbon->ControlOf(kCheck)));
  EXPECT_TRUE(reached.count(tabBar));
  // Escape: back to the field that had the keyboard.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(field->hasFocus());
  // Enters the ribbon a second time from the field, so the widget to return to has to be
  // remembered anew for each visit.
  QTest::keyClick(field, Qt::Key_O, Qt::AltModifier);
  QTest::keyClick(tabBar, Qt::Key_Escape);
  EXPECT_TRUE(field->hasFocus()) << "from the tab bar as well";
}

TEST_F(RibbonTest, AButtonMayChangeTheRibbonItSitsOn) {
  ASSERT_TRUE(fRibbon->Load("TestRibbon"));
  ShowActive();
  // As "Show start/stop buttons" does: its handler switches the modes,
  // which builds the panel again under the clicked button.
  QAction* toggle = Action("ToggleAction");
  // The handler runs while the click is still being delivered. The first click checks the action,
  // giving modes 0x5, which is 0x1 and 0x4 together and shows the admin group; the second gives
  // 0x1 and hides it.
  QObject::connect(toggle, &QAction::triggered, fRibbon, [this](bool pChecked) {
    fRibbon->SetApplicationModes(pChecked ? 0x5 : 0x1);
    fRibbon->SetContextualTabAvailability(kConTab, pChecked ? TContextAvailability::caAvailable
                                                            : TContextAvailability::caNotAvailable);
  });
  QTest::mouseClick(fRibbon->ControlOf(kToggle), Qt::LeftButton);
  // Runs pending deletions once the click has returned, so a button replaced during its own click
  // is really destroyed before the test goes on. The next click therefore looks the control up
  // again.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(fRibbon->IsCommandVisible(kAdminOnly));
  QTest::mouseClick(fRibbon->ControlOf(kToggle), Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(fRibbon->IsCommandVisible(kAdminOnly));
  EXPECT_EQ(fRibbon->VisibleTabs().size(), 2u);
}

TEST_F(RibbonTest, CollectionKeepsNewItemsWhileItsGalleryIsDisplayed) {
  // Overrides the question whether the gallery is on show, so both states can be tested without
  // opening a menu.
  struct TShownCollection : TRibbonCollectionAction {
    bool Shown = true;
    bool IsCurrentlyDisplayed() const override { return Shown; }
  } collection;
  collection.SetItems({{"A", {}, 0, {}}});
  // Items set while the gallery is displayed do not appear in Items(), which protects entries the
  // user is looking at. Once it is no longer shown, the next call gives exactly its own two items.
  EXPECT_TRUE(collection.Items().empty());
  collection.Shown = false;
  collection.SetItems({{"B", {}, 0, {}}, {"C", {}, 0, {}}});
  ASSERT_EQ(collection.Items().size(), 2u);
  // Valid indexes are 0 and 1 here. An index past the end is not stored, and the selection stays
  // at -1, which stands for none.
  collection.SetSelectedItem(5);
  EXPECT_EQ(collection.SelectedItem(), -1);
}

TEST_F(RibbonTest, AReaderSeesThePageTabsTheShownTabsPageAndNamedContainers) {
  ASSERT_TRUE(fRibbon->Load("TestRibbon"));
  fRibbon->setAccessibleName("Ribbon");
  ShowActive();
  QAccessible::setActive(true);
  QAccessibleInterface* ribbon = QAccessible::queryAccessibleInterface(fRibbon);
  ASSERT_NE(ribbon, nullptr);
  // Every child of the ribbon has a name and knows the ribbon as its
  // parent; the panel that holds the shown page is not among them, the
  // page is.
  auto children = [](QAccessibleInterface* pParent) {
    std::vector<std::string> found;
    for (int i = 0; i < pParent->childCount(); ++i) {
      QAccessibleInterface* child = pParent->child(i);
      if (!child)
        continue;
      EXPECT_EQ(child->parent(), pParent) << child->text(QAccessible::Name).toStdString();
      EXPECT_EQ(pParent->indexOfChild(child), i);
      if (!child->state().invisible)
        found.push_back(std::to_string(child->role()) + " " +
                        child->text(QAccessible::Name).toStdString());
    }
    return found;
  };
  const std::vector<std::string> top = children(ribbon);
  const std::string tabList = std::to_string(QAccessible::PageTabList) + " Ribbon tabs";
  const std::string page = std::to_string(QAccessible::Pane) + " Main";
  const std::string quick = std::to_string(QAccessible::ToolBar) + " Quick access";
  for (const std::string& wanted : {tabList, page, quick})
    EXPECT_NE(std::find(top.begin(), top.end(), wanted), top.end()) << wanted;
  // An entry is the role number, a space and the name, so an empty name leaves a trailing space,
  // and that is what is tested for.
  for (const std::string& child : top)
    EXPECT_FALSE(child.ends_with(" ")) << "unnamed: " << child;
  QAccessibleInterface* bar =
      QAccessible::queryAccessibleInterface(fRibbon->findChild<QWidget*>("RibbonTabBar"));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(children(bar), (std::vector<std::string>{std::to_string(QAccessible::PageTab) + " Main",
                                                     std::to_string(QAccessible::PageTab) + " More"}));
  // The groups are named groupings of the page.
  QWidget* shown = fRibbon->findChild<QWidget*>("RibbonPage");
  ASSERT_NE(shown, nullptr);
  // Admin is missing because no modes have been set and its group is not visible in the initial
  // state, while Always is.
  EXPECT_EQ(children(QAccessible::queryAccessibleInterface(shown)),
            std::vector<std::string>{std::to_string(QAccessible::Grouping) + " Always"});

  // The tabs' press switches the shown tab; the contextual tab joins the
  // list while it is available. (What the ribbon tells a reader on the way
  // is heard over AT-SPI in tests/app/MainWindowKeyboardAtSpiTest.cpp.)
  QAccessibleInterface* more = bar->child(1);
  ASSERT_NE(more, nullptr);
  ASSERT_NE(more->actionInterface(), nullptr);
  EXPECT_TRUE(more->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  more->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(fRibbon->ActiveTab(), kTabMore);
  EXPECT_TRUE(more->state().selected);
  EXPECT_FALSE(bar->child(0)->state().selected);
  fRibbon->SetContextualTabAvailability(kConTab, TContextAvailability::caAvailable);
  ASSERT_EQ(bar->childCount(), 3);
  EXPECT_EQ(bar->child(2)->text(QAccessible::Name), "Things");
  // The keyboard in the bar: the focus is on the tab shown.
  QWidget* tabs = fRibbon->findChild<QWidget*>("RibbonTabBar");
  tabs->setFocus(Qt::ShortcutFocusReason);
  EXPECT_EQ(bar->focusChild(), more);
  EXPECT_TRUE(more->state().focused);
  // Moving with the arrow changes the shown tab and the focused child together, so a reader never
  // finds the focus on a tab that is not selected.
  QTest::keyClick(tabs, Qt::Key_Left);
  EXPECT_EQ(fRibbon->ActiveTab(), kTabMain);
  EXPECT_EQ(bar->focusChild(), bar->child(0));
  EXPECT_FALSE(more->state().focused);
  fRibbon->SetContextualTabAvailability(kConTab, TContextAvailability::caNotAvailable);
  EXPECT_EQ(bar->childCount(), 2);
  // The active flag is global to the process, so it is switched off again for the tests that
  // follow.
  QAccessible::setActive(false);
}

} // namespace
} // namespace norvane
