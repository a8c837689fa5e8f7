// What a new user meets first in the main window, offscreen: every command of
// the ribbon's help tab opens a page, the start at login writes the desktop's
// autostart entry, and no command names Windows or opens what cannot work here.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/RibbonMarkup.h"
#include "foundation/Product.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/DriveListPanel.h"
#include "shell/SystemImageList.h"
#include "tests/app/MainWindowTestSupport.h"
#include "ui/Actions.h"
#include "ui/Dialogs.h"
#include "ui/Form.h"
#include "ui/Ribbon.h"
#include "ui/Style.h"

#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QScrollBar>
#include <QListWidget>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Drives the real main window through its actions, ribbon, search field and result list, and
// checks what a user would see or find on disk. The fixture replaces the opener of web addresses
// with one that records them, so a help command is judged by the address it asked for. Tests set
// the options first, build the window with MakeWindow, pass it an empty command line, and then
// act. Results that arrive over time are awaited with DriveUntil, while processEvents lets queued
// layout and focus changes settle. Restarts are played by disposing of the window and making
// another over the same options.
class MainWindowFirstHourTest : public test::TMainWindowTest {
protected:
  MainWindowFirstHourTest() : TMainWindowTest("norvane-firsthour") {}

  // The opener is installed after the base fixture is ready and captures this fixture. It is a
  // static hook, so TearDown takes it out before the base tears down; otherwise a later call would
  // reach a fixture that is gone.
  void SetUp() override {
    TMainWindowTest::SetUp();
    TDialog::SetUrlOpener([this](const std::string& pUrl) {
      fOpened.push_back(pUrl);
      return true;
    });
  }
  void TearDown() override {
    TDialog::SetUrlOpener(nullptr);
    TMainWindowTest::TearDown();
  }

  // Addresses in the order they were asked for. A test clears the list before each command, so a
  // size of one means that command opened exactly one page.
  std::vector<std::string> fOpened;
};

/// The file a file:// address names, without its query and anchor; empty
/// for any other address.
std::string FileOfAddress(const std::string& pAddress) {
  if (!pAddress.starts_with("file://"))
    return {};
  std::string path = pAddress.substr(7);
  // With neither mark present the search yields npos, and substr then keeps the whole path.
  path = path.substr(0, path.find_first_of("?#"));
  return path;
}

/// Every command the ribbon layout shows, in its tabs, groups, menus and
/// the application menu.
void CollectCommands(const std::vector<TRibbonControl>& pControls, std::set<int>& pIds) {
  for (const TRibbonControl& control : pControls) {
    // A control that opens a menu is counted along with its entries. The recursion ends at
    // controls without items, and the set absorbs a command that is shown in several places.
    pIds.insert(control.CommandId);
    CollectCommands(control.Items, pIds);
  }
}
// Gathers the ids first and turns them into names at the end, because the layout knows commands
// only by id while the actions are found by name.
std::set<std::string> OfferedCommandNames() {
  const TRibbonLayout& layout = *ApplicationRibbonLayout();
  std::set<int> ids;
  CollectCommands(layout.ApplicationMenu, ids);
  // Shared by the permanent tabs and the contextual sets, which hold the same kind of tab, so a
  // command shown only in some context is collected too.
  auto tabs = [&](const std::vector<TRibbonTab>& pTabs) {
    for (const TRibbonTab& tab : pTabs)
      for (const TRibbonGroup& group : tab.Groups)
        CollectCommands(group.Controls, ids);
  };
  tabs(layout.Tabs);
  for (const TRibbonContextualTabSet& set : layout.ContextualTabs)
    tabs(set.Tabs);
  std::set<std::string> names;
  // Walks the command table instead of looking up each id: an id without an entry simply adds no
  // name, and if entries share an id, each of their names is added.
  for (const TRibbonMarkupElement& element : ApplicationRibbonCommandTable()->Elements())
    if (ids.count(element.CommandId))
      names.insert(element.Name);
  return names;
}

TEST_F(MainWindowFirstHourTest, EveryHelpCommandOpensAChapterOfTheHelpThatShipsWithTheProgram) {
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  // What the program's start sets up.
  TVELLForm::SetMainForm(&window);
  TProductInfo::SetHelpFileName("Norvane.chm");
  struct TCase {
    const char* Name;
    const char* Anchor; // the chapter, empty for the page itself
  };
  const TCase cases[] = {{"ShowHelpAction", ""},
                         {"RibbonHelpAction", ""},
                         {"ShowKnowledgeBaseAction", "#faq"},
                         {"WhatsNewAction", "#changes"}};
  for (const TCase& c : cases) {
    fOpened.clear();
    TVellCustomAction* action = window.Actions()->Find(c.Name);
    ASSERT_NE(action, nullptr) << c.Name;
    action->trigger();
    // An assertion that stops the test, since the lines below read the first address and need it
    // to exist.
    ASSERT_EQ(fOpened.size(), 1u) << c.Name;
    const std::string page = FileOfAddress(fOpened[0]);
    ASSERT_FALSE(page.empty()) << c.Name << " opened " << fOpened[0];
    ASSERT_TRUE(fs::is_regular_file(page)) << page;
    // The page is searched only for cases that name a chapter. An address may end in an anchor the
    // page lacks, so the ending and the page's own id are checked separately.
    if (*c.Anchor) {
      EXPECT_TRUE(fOpened[0].ends_with(c.Anchor)) << fOpened[0];
      std::ifstream in(page);
      const std::string html((std::istreambuf_iterator<char>(in)), {});
      // Adding one skips the "#": for "#faq" the page must contain id="faq".
      EXPECT_NE(html.find(std::string("id=\"") + (c.Anchor + 1) + "\""), std::string::npos)
          << "the page has the chapter " << c.Anchor;
    }
  }
  // F1 in the search field is the help too.
  fOpened.clear();
  // Qt gives a widget the keyboard focus only inside the active window, so the window is activated
  // before the field asks for the focus.
  QApplication::setActiveWindow(&window);
  window.SearchComboBox()->SetEditFocus();
  QTest::keyClick(window.SearchComboBox()->EditField(), Qt::Key_F1);
  ASSERT_EQ(fOpened.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(FileOfAddress(fOpened[0]))) << fOpened[0];
  // The main form is set through a static call and would outlast this test; clearing it keeps
  // later code from reaching a window that is no longer there.
  TVELLForm::SetMainForm(nullptr);
  TProductInfo::SetHelpFileName("");
}

TEST_F(MainWindowFirstHourTest, TheRibbonOffersNoCommandThatCannotWorkHereNorNamesWindows) {
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  const std::set<std::string> offered = OfferedCommandNames();
  // Guards the checks below: with an empty set, the absence of a command and the loop over the
  // names would both hold without proving anything.
  ASSERT_TRUE(offered.count("ShowHelpAction"));
  // SharePoint libraries are searched once the program is registered with
  // Azure, and there is no feedback platform.
  EXPECT_TRUE(offered.count("AzureRegistrationAction"));
  EXPECT_FALSE(offered.count("GiveFeedbackAction"));
  for (const std::string& name : offered)
    if (TVellCustomAction* action = window.Actions()->Find(name)) {
      // Label and tool tip are joined so that one search covers both. Names for which no action is
      // found, such as those of tabs, are passed over.
      const QString words = action->text() + " " + action->toolTip();
      // The exemption is narrow: for AzureRegistrationAction just the two words that begin with
      // "Share" are skipped, so "Windows", "UNC" and "Explorer" are still refused there. Both
      // spellings are listed because the comparison is case-sensitive.
      for (const char* windowsWord : {"Windows", "UNC", "SharePoint", "Sharepoint", "Explorer"})
        // The cloud service's name is its own, not one of the desktop.
        if (name != "AzureRegistrationAction" || !QString(windowsWord).startsWith("Share"))
          EXPECT_FALSE(words.contains(QLatin1String(windowsWord)))
              << name << ": " << words.toStdString();
    }
}

TEST_F(MainWindowFirstHourTest, LaunchAtLoginWritesAndRemovesTheDesktopsAutostartEntry) {
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  TVellCustomAction* action = window.Actions()->Find("AutoStartAction");
  ASSERT_NE(action, nullptr);
  // The entry is expected below the test's own root, not in the configuration of the user who runs
  // the tests.
  const std::string entry = fRoot + "/config/autostart/Norvane.desktop";
  // The actions are updated before each reading of the check mark, so the mark is judged after a
  // refresh and not just as the trigger left it.
  window.Actions()->UpdateAll();
  EXPECT_FALSE(action->isChecked());
  action->trigger();
  window.Actions()->UpdateAll();
  ASSERT_TRUE(fs::is_regular_file(entry));
  EXPECT_TRUE(action->isChecked());
  std::ifstream in(entry);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // The line break is part of the search, so a longer value that merely begins with "Application"
  // does not match.
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("/TRAY"), std::string::npos) << text;
  EXPECT_EQ(text.find("Windows"), std::string::npos) << text;
  // The desktop's own checker of launcher files reads it as valid.
  if (std::system("command -v desktop-file-validate >/dev/null") == 0)
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry + "'").c_str()), 0) << text;
  // The same action switches the start off again. The file itself must be gone, not merely
  // changed.
  action->trigger();
  window.Actions()->UpdateAll();
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(action->isChecked());
}

TEST_F(MainWindowFirstHourTest, EscapeInTheSearchFieldStopsTheSearchThenClearsTheField) {
  const std::string folder = fRoot + "/data";
  fs::create_directories(folder);
  std::ofstream(folder + "/one.txt") << "1";
  std::ofstream(folder + "/two.txt") << "2";
  fOptions->SetSearchPaths({folder + "/"});
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  QApplication::setActiveWindow(&window);
  TVellCustomStyleDropdown& field = *window.SearchComboBox();
  field.SetEditFocus();
  field.SetText("txt");
  QTest::keyClick(field.EditField(), Qt::Key_Return);
  // Both conditions are needed: a search that has not begun may look settled, and two listed paths
  // alone do not show that it has finished.
  ASSERT_TRUE(DriveUntil([&] { return fSearch->IsSettled() && ListedPaths().size() == 2; }));
  // Escape closes an open suggestion list first, as the suggestions test below shows, so the list
  // must be shut for the next key to reach the field's text.
  ASSERT_FALSE(field.IsListOpen());

  QTest::keyClick(field.EditField(), Qt::Key_Escape);
  EXPECT_EQ(field.Text(), "") << "the field's own Escape clears it";
  // Clearing the text is immediate, but the result list follows as the search runs, hence the
  // wait.
  ASSERT_TRUE(DriveUntil([&] { return fSearch->IsSettled() && ListedPaths().empty(); }))
      << "the emptied field lists nothing";
  EXPECT_TRUE(window.SearchFieldHasFocus());

  // Escape in the empty field changes nothing.
  QTest::keyClick(field.EditField(), Qt::Key_Escape);
  EXPECT_EQ(field.Text(), "");
  EXPECT_TRUE(window.SearchFieldHasFocus());
}

TEST_F(MainWindowFirstHourTest,
       ShowStartStopButtonsBringsTheirTabForwardAndTheStartButtonSearches) {
  const std::string folder = fRoot + "/data";
  fs::create_directories(folder);
  std::ofstream(folder + "/one.txt") << "1";
  fOptions->SetSearchPaths({folder + "/"});
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  window.show();
  QApplication::setActiveWindow(&window);
  TRibbon& ribbon = *window.Ribbon();
  // The ribbon is addressed by numeric id, so the names are resolved once through the command
  // table.
  const int start = ApplicationRibbonCommandTable()->FindByName("StartSearchAction")->CommandId;
  const int stop = ApplicationRibbonCommandTable()->FindByName("StopSearchAction")->CommandId;
  const int home = ApplicationRibbonCommandTable()->FindByName("TabHome")->CommandId;
  // Home is brought forward first so that the start button is found missing on the very tab where
  // it later appears, not just because another tab is in front.
  ASSERT_TRUE(ribbon.SetActiveTab(home));
  QCoreApplication::processEvents();
  EXPECT_FALSE(ribbon.IsCommandVisible(start));

  // The user's way: a click on the toggle of the View tab.
  const int view = ApplicationRibbonCommandTable()->FindByName("TabView")->CommandId;
  const int toggle =
      ApplicationRibbonCommandTable()->FindByName("ShowStartButtonAction")->CommandId;
  ASSERT_TRUE(ribbon.SetActiveTab(view));
  QCoreApplication::processEvents();
  QWidget* toggleButton = ribbon.ControlOf(toggle);
  ASSERT_NE(toggleButton, nullptr);
  QTest::mouseClick(toggleButton, Qt::LeftButton);
  QCoreApplication::processEvents();
  ASSERT_TRUE(fOptions->GetShowStartButton());
  QCoreApplication::processEvents();
  // The buttons appear in view: the Home tab, where they are, comes forward.
  EXPECT_EQ(ribbon.ActiveTab(), home);
  EXPECT_TRUE(ribbon.IsCommandVisible(start));
  EXPECT_TRUE(ribbon.IsCommandVisible(stop));
  QWidget* startButton = ribbon.ControlOf(start);
  ASSERT_NE(startButton, nullptr);
  // A command can count as visible while its button has no area; the click further down needs a
  // real surface.
  EXPECT_FALSE(startButton->rect().isEmpty());
  // Typing no longer searches; the start button does.
  window.SearchComboBox()->SetEditFocus();
  QTest::keyClicks(window.SearchComboBox()->EditField(), "one");
  int steps = 0;
  // The condition counts its own calls and turns true on the 31st, so this is a plain wait and its
  // result is not used. It gives a search started by typing time to show itself before the empty
  // list is checked.
  DriveUntil([&] { return ++steps > 30; }); // three seconds of the driven clock
  EXPECT_TRUE(ListedPaths().empty()) << "typing searched";
  QTest::mouseClick(startButton, Qt::LeftButton);
  EXPECT_TRUE(
      DriveUntil([&] { return ListedPaths() == std::set<std::string>{folder + "/one.txt"}; }));
}

TEST_F(MainWindowFirstHourTest, APressOutsideTheSuggestionsClosesThemWithoutChoosing) {
  fOptions->SetHistoryEnabled(true);
  fOptions->SetAutoCompleteEnabled(true);
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  window.resize(1000, 700);
  window.show();
  QApplication::setActiveWindow(&window);
  TVellCustomStyleDropdown& field = *window.SearchComboBox();
  QListWidget* list = field.List();
  QHeaderView& header = window.SearchResultList()->Header();
  // Opens the list with three entries and makes one hot, so that a press outside has something it
  // could wrongly choose. A failed ASSERT inside a lambda leaves only the lambda, which is why the
  // loop asks HasFatalFailure after calling it.
  auto open = [&] {
    field.Items = {"alpha", "beta", "gamma"};
    field.SetEditFocus();
    QTest::keyClick(field.EditField(), Qt::Key_Down);
    QCoreApplication::processEvents();
    ASSERT_TRUE(field.IsListOpen());
    // The pointer rests on an entry: it is the hot one.
    const QPoint entry = list->visualItemRect(list->item(1)).center();
    // The move is sent straight to the viewport, with the position in both local and screen
    // coordinates and no button held, so it counts as hovering and not as dragging.
    QMouseEvent move(QEvent::MouseMove, QPointF(entry),
                     QPointF(list->viewport()->mapToGlobal(entry)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    ASSERT_GE(list->currentRow(), 0);
  };
  struct TCase {
    const char* Where;
    // A function and not a pointer, so the widget is looked up when the press is made, after the
    // list has opened.
    std::function<QWidget*()> Target;
  };
  const TCase cases[] = {
      {"a column header", [&] { return header.viewport(); }},
      {"the result list", [&] { return window.SearchResultList()->viewport(); }},
  };
  for (const TCase& c : cases) {
    // Starting from empty text is what makes the later check meaningful: any chosen entry would
    // leave its name in the field.
    field.SetText("");
    open();
    if (HasFatalFailure())
      return;
    QWidget* target = c.Target();
    QTest::mouseClick(target, Qt::LeftButton, {},
                      QPoint(target->width() / 2, target->height() / 2));
    QCoreApplication::processEvents();
    EXPECT_FALSE(field.IsListOpen()) << c.Where;
    EXPECT_EQ(field.Text(), "") << c.Where << ": nothing was chosen";
  }
  // One suggestion for what is typed: the pop-up is one row high and
  // leaves the header free.
  field.SetText("");
  // Both words contain an "a", but only "alpha" begins with one. Typing that letter must therefore
  // leave a single entry, which shows that suggestions match from the start of the word.
  field.Items = {"alpha", "beta"};
  field.SetEditFocus();
  QTest::keyClick(field.EditField(), Qt::Key_A);
  QCoreApplication::processEvents();
  ASSERT_TRUE(field.IsListOpen());
  ASSERT_EQ(list->count(), 1);
  QWidget* popup = list->window();
  // Four pixels beyond the height of one row are allowed.
  EXPECT_LE(popup->height(), list->visualItemRect(list->item(0)).height() + 4);
  // The pop-up is a window of its own, so the header's lower edge is mapped to screen coordinates
  // before the two are compared.
  EXPECT_LE(popup->geometry().bottom(), header.mapToGlobal(QPoint(0, header.height())).y())
      << "the pop-up ends above the first row";
  // Closes the one-row list so that the next opening starts from a closed state.
  QTest::keyClick(field.EditField(), Qt::Key_Escape);
  ASSERT_FALSE(field.IsListOpen());
  // A click on an entry still chooses it.
  field.SetText("");
  open();
  // Row 2 is pressed while the hover was on row 1, so "gamma" in the field shows that the press
  // decides; "beta" would mean that the hot entry was taken.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(2)).center());
  QCoreApplication::processEvents();
  EXPECT_EQ(field.Text(), "gamma");
  EXPECT_FALSE(field.IsListOpen());
}

TEST_F(MainWindowFirstHourTest, ADialogOfTheLocationPopUpIsNotCoveredByItAndEscapeClosesItAfter) {
  const std::string added = fRoot + "/added";
  fs::create_directories(added);
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  window.show();
  QApplication::setActiveWindow(&window);
  TVellPinDriveListPanel& panel = window.DriveListPresenter()->Panel();
  TVellDriveListPopup& popup = *panel.Popup();
  struct TCase {
    const char* Command;
    std::function<void()> Run;
  };
  // Three states are told apart: empty means no dialog ran, false that it ran with the pop-up
  // hidden, true that the pop-up was still showing. It is reset for each command so that an
  // earlier answer cannot count.
  std::optional<bool> shownDuringDialog;
  // A real modal dialog of the main window, closed by the event loop once it
  // runs: the focus goes to it and comes back as after a user's choice.
  auto dialog = [&](std::string pAnswer) {
    // Read before the dialog starts, because this is the moment at which the pop-up must already
    // have stepped aside.
    shownDuringDialog = popup.isVisible();
    QDialog box(&window);
    // The zero timer fires only once events are processed, which is inside exec, so the modal
    // dialog really runs before it is accepted and the test does not hang.
    QTimer::singleShot(0, &box, &QDialog::accept);
    box.exec();
    return pAnswer;
  };
  popup.ChooseLocation = [&](QWidget*) { return dialog(added); };
  // The two commands answer with the same folder, once without and once with a closing slash, so
  // both forms pass through the pop-up.
  popup.EnterPath = [&](QWidget*, const std::string&) { return dialog(added + "/"); };
  const TCase cases[] = {
      {"Browse and add path", [&] { popup.BrowseAndAddPathAction()->trigger(); }},
      {"Add path", [&] { popup.AddUNCPathAction()->trigger(); }},
  };
  for (const TCase& c : cases) {
    panel.DropDown();
    ASSERT_TRUE(DriveUntil([&] { return popup.isVisible(); })) << c.Command;
    shownDuringDialog.reset();
    c.Run();
    ASSERT_TRUE(shownDuringDialog.has_value()) << c.Command;
    EXPECT_FALSE(*shownDuringDialog) << c.Command << ": the pop-up stays on top of the dialog";
    ASSERT_TRUE(popup.isVisible()) << c.Command << ": the pop-up is back after the dialog";
    // The focus returns through the event loop and may be null for a while, so the test waits for
    // a focused widget whose window is the pop-up.
    ASSERT_TRUE(DriveUntil([&] {
      return QApplication::focusWidget() && QApplication::focusWidget()->window() == &popup;
    })) << c.Command
        << ": the keys go to the pop-up again";
    QWidget* focus = QApplication::focusWidget();
    // The key goes to whichever widget holds the focus, as a user's key would, and not directly to
    // the pop-up.
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_TRUE(DriveUntil([&] { return !popup.isVisible(); }))
        << c.Command << ": Escape closes it";
  }
  bool listed = false;
  // Compares by prefix because the stored path may or may not end in a slash.
  for (int i = 0; i < popup.DriveList().ItemCount(); ++i)
    listed = listed || popup.DriveList().Item(i)->Path().starts_with(added);
  EXPECT_TRUE(listed);
}

// Chosen from the menu, and at the next start from the stored size.
TEST_F(MainWindowFirstHourTest, AtExtraLargeTypeTheSizeAndDateColumnsShowTheirTextsWhole) {
  const std::string folder = fRoot + "/data";
  fs::create_directories(folder);
  std::ofstream(folder + "/one.txt") << std::string(1000, 'x');
  fOptions->SetSearchPaths({folder + "/"});
  // The order matters: the first pass picks the size from the menu, and the second finds it in the
  // options, which outlive the window.
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "stored from the last run" : "chosen from the menu");
    if (stored) {
      fWindow->Dispose();
      fWindow.reset();
      // Without the kept size the second pass would measure smaller type and prove nothing about
      // the large one.
      ASSERT_EQ(fOptions->GetFontSize(), 14) << "Extra large was kept";
    }
    TMainForm& window = MakeWindow();
    window.HandleCommandLine("");
    window.resize(1100, 720);
    window.show();
    window.SearchComboBox()->SetText("one");
    QTest::keyClick(window.SearchComboBox()->EditField(), Qt::Key_Return);
    ASSERT_TRUE(DriveUntil([&] { return fSearch->IsSettled() && ListedPaths().size() == 1; }));
    if (!stored) {
      TVellCustomAction* extraLarge = window.Actions()->Find("FontSizeExtraLargeAction");
      ASSERT_NE(extraLarge, nullptr);
      extraLarge->trigger();
    }
    QCoreApplication::processEvents();
    TVirtualStringTreeEx& list = *window.SearchResultList();
    const QFontMetrics metrics(list.font());
    TVirtualNode* row = list.GetFirst();
    ASSERT_NE(row, nullptr);
    const TVirtualTreeColumns& columns = list.Header().Columns();
    for (const char* caption : {"Size", "Last Modified"}) {
      // Columns are found by caption, so the test does not depend on their order; -1 remains when
      // no caption matches and fails the check below.
      TColumnIndex index = -1;
      for (TColumnIndex i = 0; i < columns.Count(); ++i)
        if (columns[i].Text() == caption)
          index = i;
      ASSERT_GE(index, 0) << caption;
      const QString text = QString::fromStdString(list.Text(row, index));
      ASSERT_FALSE(text.isEmpty()) << caption;
      // Strictly wider than the text as measured in the list's current font, so a column that fits
      // to the exact pixel is not enough.
      EXPECT_GT(columns[index].Width(), metrics.horizontalAdvance(text))
          << caption << ": " << text.toStdString();
      EXPECT_GT(columns[index].Width(), metrics.horizontalAdvance(QString::fromUtf8(caption)))
          << caption;
    }
  }
}

namespace {
// Gives the first column with this exact caption, or NoColumn. Callers check for an index of at
// least zero before they use it on the columns.
TColumnIndex ColumnCaptioned(const TVirtualTreeColumns& pColumns, std::string_view pCaption) {
  for (TColumnIndex i = 0; i < pColumns.Count(); ++i)
    if (pColumns[i].Text() == pCaption)
      return i;
  return NoColumn;
}
} // namespace

// The stored size is the list's size in points: "Extra large" is 14 points
// with its row height when chosen and after a restart alike, and the menu
// shows it checked then.
TEST_F(MainWindowFirstHourTest, TheTypeChosenIsTheTypeAfterARestart) {
  // Font and row height of the first pass are kept here by value, since the list they came from is
  // disposed of before the second pass compares them.
  QFont chosen;
  int chosenRowHeight = 0;
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "chosen from the menu");
    if (restarted) {
      fWindow->Dispose();
      fWindow.reset();
    }
    TMainForm& window = MakeWindow();
    window.HandleCommandLine("");
    window.show();
    TVellCustomAction* extraLarge = window.Actions()->Find("FontSizeExtraLargeAction");
    ASSERT_NE(extraLarge, nullptr);
    // After the restart nothing is chosen, so the size can come only from the options.
    if (!restarted)
      extraLarge->trigger();
    QCoreApplication::processEvents();
    // Refreshes the action from the present state before its check mark is read.
    extraLarge->Update();
    TVirtualStringTreeEx& list = *window.SearchResultList();
    // Qt reports -1 here for a font set in pixels, so the comparison also shows that the size was
    // given in points.
    EXPECT_EQ(list.font().pointSizeF(), 14.0);
    EXPECT_EQ(fOptions->GetFontSize(), 14);
    EXPECT_TRUE(extraLarge->isChecked());
    if (!restarted) {
      chosen = list.font();
      chosenRowHeight = list.RowHeight();
    } else {
      // Compares the whole font, not just its size, so a different family or weight after the
      // restart would fail too.
      EXPECT_EQ(list.font(), chosen);
      EXPECT_EQ(list.RowHeight(), chosenRowHeight);
    }
  }
}

// In a narrow window and under large type the folder path gives way to the
// name, which keeps room for a usual name; the sizes and dates stay whole,
// and past the folder's minimum the list scrolls. A wider window gives the
// folder its width back.
TEST_F(MainWindowFirstHourTest, TheNameKeepsRoomForAUsualNameWhenTheListIsNarrowOrTheTypeLarge) {
  const std::string folder = fRoot + "/data";
  fs::create_directories(folder);
  std::ofstream(folder + "/quarterly-report.txt") << std::string(1000, 'x');
  fOptions->SetSearchPaths({folder + "/"});
  struct TCase {
    const char* Name;
    int Width;
    int FontSize;
  };
  // Widths are in pixels and type sizes in points; the cases press on the name from both sides,
  // little room or large letters.
  const TCase cases[] = {{"a narrow window", 800, 8},
                         {"Extra large", 900, 14},
                         {"a stored size of 17", 1100, 17},
                         {"a very narrow window", 500, 12}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (fWindow) {
      fWindow->Dispose();
      fWindow.reset();
    }
    // Set before the window is made, so that the size is met as a stored one and not as a change
    // to an open window.
    fOptions->SetFontSize(c.FontSize);
    TMainForm& window = MakeWindow();
    window.HandleCommandLine("");
    window.resize(c.Width, 720);
    window.show();
    window.SearchComboBox()->SetText("quarterly");
    QTest::keyClick(window.SearchComboBox()->EditField(), Qt::Key_Return);
    ASSERT_TRUE(DriveUntil([&] { return fSearch->IsSettled() && ListedPaths().size() == 1; }));
    QCoreApplication::processEvents();
    TVirtualStringTreeEx& list = *window.SearchResultList();
    const QFontMetrics metrics(list.font());
    const TVirtualTreeColumns& columns = list.Header().Columns();
    const TColumnIndex name = ColumnCaptioned(columns, "Name");
    const TColumnIndex path = ColumnCaptioned(columns, "Folder Path");
    ASSERT_GE(name, 0);
    ASSERT_GE(path, 0);
    // The limits grow with the type: at an average character width of 7 pixels the name needs at
    // least 112 and the folder, below, at least 56.
    EXPECT_GE(columns[name].Width(), 16 * metrics.averageCharWidth())
        << "folder " << columns[path].Width() << " of " << columns[path].KeptWidth();
    // Width is what the column has now, KeptWidth what it returns to when there is room. A smaller
    // Width shows that the folder column was squeezed.
    EXPECT_LT(columns[path].Width(), columns[path].KeptWidth()) << "the folder gave way";
    EXPECT_GE(columns[path].Width(), 8 * metrics.averageCharWidth());
    TVirtualNode* row = list.GetFirst();
    ASSERT_NE(row, nullptr);
    for (const char* caption : {"Size", "Last Modified"}) {
      const TColumnIndex index = ColumnCaptioned(columns, caption);
      ASSERT_GE(index, 0) << caption;
      EXPECT_GT(columns[index].Width(),
                metrics.horizontalAdvance(QString::fromStdString(list.Text(row, index))))
          << caption;
    }
    // Whatever does not fit scrolls.
    const int total = columns.TotalWidth();
    // The scroll range is the overhang: columns of 900 pixels in a viewport of 780 give 120, and
    // columns that fit give zero, never a negative number.
    EXPECT_EQ(list.horizontalScrollBar()->maximum(),
              std::max(0, total - list.viewport()->width()));
    // Room again: the folder has its width back, the name takes the rest.
    const int kept = columns[path].KeptWidth();
    window.resize(2400, 720);
    // The viewport follows the resize through events. The limit of 2000 leaves 400 of the 2400
    // pixels for whatever stands beside the list.
    ASSERT_TRUE(DriveUntil([&] { return list.viewport()->width() > 2000; }));
    EXPECT_EQ(columns[path].Width(), kept);
    EXPECT_EQ(list.horizontalScrollBar()->maximum(), 0);
  }
}

TEST_F(MainWindowFirstHourTest, TheNameColumnShowsTheIconOfEachFilesTypeFromTheTheme) {
  const std::string folder = fRoot + "/data";
  // The folder's name looks like one with an extension, so an icon picked by name alone would be
  // wrong for it.
  fs::create_directories(folder + "/sub.d");
  std::ofstream(folder + "/report.pdf") << "%PDF-1.4";
  std::ofstream(folder + "/notes.TXT") << "notes";
  std::ofstream(folder + "/other.pdf") << "%PDF-1.4";
  fOptions->SetSearchPaths({folder + "/"});
  // With folders included, "*" lists the three files and the folder, the four paths awaited below.
  fOptions->GetFilterOptions()->SetIncludeFolders(true);
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  window.resize(1100, 720);
  window.show();
  window.SearchComboBox()->SetText("*");
  QTest::keyClick(window.SearchComboBox()->EditField(), Qt::Key_Return);
  ASSERT_TRUE(DriveUntil([&] { return fSearch->IsSettled() && ListedPaths().size() == 4; }));
  TVirtualStringTreeEx& list = *window.SearchResultList();
  ASSERT_NE(list.Images(), nullptr);
  ASSERT_TRUE(list.OnGetImageIndex);
  std::map<std::string, int> icons;
  for (TVirtualNode* node = list.GetFirst(); node; node = list.GetNext(node)) {
    bool ghosted = false;
    // Starts at -1 so that a handler which leaves it untouched reads as "no icon", the result
    // expected for column 1.
    int index = -1;
    list.OnGetImageIndex(list, node, TVTImageKind::ikNormal, 0, ghosted, index);
    int other = -1;
    list.OnGetImageIndex(list, node, TVTImageKind::ikNormal, 1, ghosted, other);
    EXPECT_EQ(other, -1) << "the folder column has no icon";
    // A folder's path may end in a slash, and filename() of "/data/sub.d/" is empty; dropping the
    // slash gives "sub.d". The length check leaves a bare "/" alone.
    std::string path = window.ResultListPresenter()->ItemOfNode(node)->GetFullPath();
    if (path.size() > 1 && path.back() == '/')
      path.pop_back();
    icons[fs::path(path).filename().string()] = index;
  }
  auto names = [](int pIndex) { return TVellSystemImageList::GetIconNames(pIndex); };
  auto has = [](const std::vector<std::string>& pNames, const std::string& pName) {
    return std::find(pNames.begin(), pNames.end(), pName) != pNames.end();
  };
  // The names of the shared MIME database's icon fields, as the theme knows them.
  EXPECT_TRUE(has(names(icons["report.pdf"]), "application-pdf"));
  // Either name will do: the type's own icon or the generic one for text. The upper-case extension
  // checks that letter case does not matter.
  EXPECT_TRUE(has(names(icons["notes.TXT"]), "text-plain") ||
              has(names(icons["notes.TXT"]), "text-x-generic"));
  EXPECT_EQ(icons["other.pdf"], icons["report.pdf"]) << "one icon per type";
  EXPECT_TRUE(has(names(icons["sub.d"]), "folder")) << "a folder is a folder, whatever its name";
  // The theme draws it: a painted name cell holds the icon's colours.
  const QIcon pdf = QIcon::fromTheme(QStringLiteral("application-pdf"));
  // Without such an icon in the theme there is nothing to paint, so the pixel check is left out.
  if (!pdf.isNull()) {
    const QImage image = list.viewport()->grab().toImage();
    const QRect row = list.GetDisplayRect(list.GetFirst(), 0);
    int coloured = 0;
    // Scans the icon's width plus eight pixels at the left of the first row. Each pixel that
    // differs from one near the row's right end, taken as the background, adds one, and more than
    // ten must differ.
    for (int x = row.left(); x < row.left() + list.Images()->ImageSize().width() + 8; ++x)
      for (int y = row.top(); y <= row.bottom(); ++y)
        coloured += image.pixelColor(x, y) != image.pixelColor(row.right() - 2, row.center().y());
    EXPECT_GT(coloured, 10) << "an icon is painted at the start of the name";
  }
}

} // namespace
} // namespace norvane
