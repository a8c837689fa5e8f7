// The message and task dialogs: the button and result tables, the presets,
// the checks of the texts, the no-GUI answers (event log and console), what
// a person sees and presses in a shown dialog, the help link's address, the
// remembered answers across runs, and dialogs asked from a worker thread.
#include "ui/Dialogs.h"

#include "UiTestSupport.h"
#include "foundation/Exceptions.h"
#include "platform/Exceptions.h"
#include "services/WindowsEventLog.h"
#include "settings/GlobalOptionsCommon.h"
#include "tests/support/SettingsScope.h"
#include "ui/Style.h"

#include <QCheckBox>
#include <QCommandLinkButton>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace norvane {
namespace {

using test::FindButton;
using test::PumpUntil;
using test::WhenModalShows;

/// Records what would go to the system log.
class TEventLogRecorder : public IEventLogWriter {
public:
  // The priority is kept exactly as the writer receives it, already in syslog terms, so tests
  // compare it with SyslogPriority(level) and not with the level itself.
  struct TEntry {
    int Priority;
    std::string Text;
  };
  bool Write(std::string_view, int pPriority, std::string_view pText) override {
    // Dialogs are also asked from worker threads in no-GUI mode, so an entry may arrive on a
    // thread other than the one that reads the list.
    std::lock_guard lock(fLock);
    fEntries.push_back({pPriority, std::string(pText)});
    return true;
  }
  // Hands out a copy made under the lock, so a test can index and compare the entries while later
  // writes go to the original vector.
  std::vector<TEntry> Entries() {
    std::lock_guard lock(fLock);
    return fEntries;
  }

private:
  std::mutex fLock;
  std::vector<TEntry> fEntries;
};

/// No GUI for one test; the recorder sees the event log.
class NoGuiScope {
public:
  // The recorder exists before the switches are set, because the writer is installed from it. A
  // test has to create the scope before it asks a dialog, or the dialog would open a window and
  // wait for a person.
  NoGuiScope() : fRecorder(std::make_shared<TEventLogRecorder>()) {
    TVELLCommonGlobalOptions::NoGUIMode();
    TProcessState::SetNoGui(true);
    SetEventLogWriter(fRecorder);
  }
  ~NoGuiScope() {
    SetEventLogWriter(nullptr);
    TProcessState::SetNoGui(false);
  }
  // The reference is good only while the scope lives; the texts and priorities that Entries()
  // returns are copies and may outlive it.
  TEventLogRecorder& Recorder() { return *fRecorder; }

private:
  std::shared_ptr<TEventLogRecorder> fRecorder;
};

/// Presses the button named pName of the next modal dialog.
void PressWhenShown(const QString& pName) {
  // A dialog call does not return until the dialog is answered, so the press has to be arranged
  // before that call. The lambda runs after this function has returned, which is why pName is
  // captured by value. ASSERT_NE leaves just the lambda, and so keeps a missing button from being
  // dereferenced.
  WhenModalShows([pName](QWidget* pDialog) {
    QAbstractButton* button = FindButton(pDialog, pName);
    ASSERT_NE(button, nullptr) << pName.toStdString();
    button->click();
  });
}

// Collects the object names of the answer buttons. Predefined ones are "Button" plus a number (in
// these tests 1 OK, 2 Cancel, 4 Retry, 6 Yes, 7 No, 8 Close), custom ones "CustomButton" plus
// their modal result. A QCheckBox is a QAbstractButton too, so the prefixes are what keep the
// verification box out. The names come in findChildren order, so callers that compare should sort.
std::vector<QString> ButtonNames(QWidget* pDialog) {
  std::vector<QString> names;
  for (QAbstractButton* button : pDialog->findChildren<QAbstractButton*>())
    if (button->objectName().startsWith(QStringLiteral("Button")) ||
        button->objectName().startsWith(QStringLiteral("CustomButton")))
      names.push_back(button->objectName());
  return names;
}

// --- Tables and records ------------------------------------------------------------

TEST(DialogTablesTest, ModalResultsBecomeDialogResultsAndBack) {
  // Each row is checked in both directions, so a modal result that maps to the right dialog result
  // but does not come back from it fails too.
  const std::vector<std::pair<int, TVellDialogResult>> table{
      {mrNone, TVellDialogResult::drNone},       {mrOk, TVellDialogResult::drOk},
      {mrCancel, TVellDialogResult::drCancel},   {mrAbort, TVellDialogResult::drAbort},
      {mrRetry, TVellDialogResult::drRetry},     {mrIgnore, TVellDialogResult::drIgnore},
      {mrYes, TVellDialogResult::drYes},         {mrNo, TVellDialogResult::drNo},
      {mrClose, TVellDialogResult::drClose},     {mrHelp, TVellDialogResult::drHelp},
      {mrNoToAll, TVellDialogResult::drNoToAll}, {mrYesToAll, TVellDialogResult::drYesToAll},
  };
  for (const auto& [modal, dialog] : table) {
    EXPECT_EQ(ModalResultToDialogResult(modal), dialog) << modal;
    EXPECT_EQ(DialogResultToModalResult(dialog), modal) << modal;
  }
  // The call is wrapped by hand and not in EXPECT_THROW because the text of the exception is
  // checked as well, down to the number in brackets.
  try {
    ModalResultToDialogResult(mrTryAgain);
    FAIL() << "no dialog result for Try Again";
  } catch (const EUnknownEnumException& e) {
    EXPECT_STREQ(e.what(), "No appropriate analogy found for given Result type. (10)");
  }
}

TEST(DialogTablesTest, AssignNumbersButtonsFrom100AndTakesTheHintsThereAre) {
  TVellDialogCustomButtons buttons;
  // Three captions with one hint: the buttons get the results 100, 101 and 102, and the two
  // captions without a hint get empty ones. One filled hint is enough to make AllHintsEmpty()
  // false.
  buttons.Assign({"One", "Two", "Three"}, {"first"});
  ASSERT_EQ(buttons.Count(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(buttons.Get(i).ModalResult, 100 + i);
  EXPECT_EQ(buttons.GetHints(), (std::vector<std::string>{"first", "", ""}));
  EXPECT_FALSE(buttons.AllHintsEmpty());
  buttons.Clear();
  // With no buttons left there is no hint that could be filled, so the answer is true; index 0 is
  // then already out of range.
  EXPECT_TRUE(buttons.AllHintsEmpty());
  EXPECT_THROW(buttons.Get(0), EArgumentOutOfRangeException);
}

TEST(DialogTablesTest, PredefinedButtonsComeInOrdinalOrderAndRemoveTakesOneOut) {
  TVellDialogCustomButtons buttons;
  // The set is written out of order on purpose: Ignore all, No, OK, None must come out as OK, No,
  // Ignore all. dbNone adds no button and must not make Add fail, although asking for its
  // predefined button directly throws.
  buttons.Add(TVellDialogButtons{TVellDialogButton::dbIgnoreAll, TVellDialogButton::dbNo,
                                 TVellDialogButton::dbOk, TVellDialogButton::dbNone});
  EXPECT_EQ(buttons.GetCaptions(), (std::vector<std::string>{"&OK", "&No", "Ignore all"}));
  EXPECT_EQ(buttons.Get(2).ModalResult, mrIgnoreAll);
  buttons.Remove(TVellDialogButton::dbNo);
  EXPECT_EQ(buttons.GetCaptions(), (std::vector<std::string>{"&OK", "Ignore all"}));
  EXPECT_THROW(PredefinedCustomButton(TVellDialogButton::dbNone), EUnknownEnumException);
}

TEST(DialogTablesTest, PresetsListTheirButtonsInOrder) {
  TTaskDialogProperties question = TTaskDialogProperties::Question("Title", "Text");
  EXPECT_EQ(question.CustomButtons().GetCaptions(),
            (std::vector<std::string>{"&Cancel", "&Yes", "&No"}));
  EXPECT_EQ(question.DialogCaption, "Question");
  EXPECT_EQ(question.IconType, TVellDialogIcon::diQuestion);
  TTaskDialogProperties warning = TTaskDialogProperties::Warning("Title", "Text");
  EXPECT_EQ(warning.CustomButtons().GetCaptions(), (std::vector<std::string>{"&OK", "&Cancel"}));
  // Minimal brings no common buttons of its own, which is why the tests of shown dialogs add
  // CommonButtons or custom buttons to it before they show it.
  TTaskDialogProperties minimal = TTaskDialogProperties::Minimal("T", "M");
  EXPECT_EQ(minimal.DialogCaption, TProcessState::ApplicationTitle());
  EXPECT_EQ(minimal.DefaultButton, mrOk);
  EXPECT_TRUE(minimal.CommonButtons.Empty());
  EXPECT_EQ(TTaskDialogProperties::DoNotShowAgain("T", "M").CheckBoxMessage, "&Do not show again");
}

TEST(DialogTablesTest, TextsWithFormatPlaceholdersAndEmptyDialogsAreRefused) {
  // No press is arranged in this test, so the refusal has to come before a window opens; otherwise
  // the call would wait for an answer. The message is expected to name the property at fault, here
  // MessageText.
  TTaskDialogProperties properties = TTaskDialogProperties::Minimal("Title", "Delete \"%s\" now?");
  try {
    TDialog::ShowTaskDialog(properties);
    FAIL() << "a format placeholder was accepted";
  } catch (const EInvalidArgumentValue& e) {
    EXPECT_NE(std::string(e.what()).find("pDialogProperties.MessageText"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("should not contain format specifiers"),
              std::string::npos);
  }
  // Title and text are both empty here. An empty text under a filled title is accepted, as the
  // "Stop?" dialog of the remembered answers shows.
  TTaskDialogProperties empty = TTaskDialogProperties::Minimal("", "");
  EXPECT_THROW(TDialog::ShowTaskDialog(empty), EArgumentException);
  // The check covers the upper text of a message dialog too, and a number placeholder such as %d
  // as well as %s.
  EXPECT_THROW(TDialog::Show("Run %d as", "x", TVellDialogType::dtWarning,
                             {TVellDialogButton::dbOk}, TVellDialogResult::drOk),
               EInvalidArgumentValue);
}

// --- No GUI -------------------------------------------------------------------------

TEST(DialogNoGuiTest, MessageDialogsAnswerTheirDefaultAndGoToTheEventLog) {
  NoGuiScope noGui;
  EXPECT_EQ(TDialog::Show("Upper", "Lower", TVellDialogType::dtWarning,
                          {TVellDialogButton::dbYes, TVellDialogButton::dbNo},
                          TVellDialogResult::drNo),
            TVellDialogResult::drNo);
  // The default is Cancel although OK is the only button: without a GUI the default is handed back
  // as it is, without being matched against the buttons.
  EXPECT_EQ(TDialog::Show("Only lower", TVellDialogType::dtConfirmation, {TVellDialogButton::dbOk},
                          TVellDialogResult::drCancel),
            TVellDialogResult::drCancel);
  std::vector<TEventLogRecorder::TEntry> entries = noGui.Recorder().Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Priority, SyslogPriority(2)); // warning
  // rfind with position 0 is a prefix test: it gives 0 only if the entry starts with the text.
  // Whatever the log entry carries after the two texts is left open.
  EXPECT_EQ(entries[0].Text.rfind("Upper\r\nLower", 0), 0u);
  EXPECT_EQ(entries[1].Priority, SyslogPriority(1)); // a confirmation logs as an error
  EXPECT_EQ(entries[1].Text.rfind("Only lower", 0), 0u);
}

TEST(DialogNoGuiTest, TaskDialogsAnswerTheDefaultButtonAndErrorsReachStandardError) {
  NoGuiScope noGui;
  TTaskDialogProperties properties = TTaskDialogProperties::Error("Copy failed", "Disk full");
  // No button has the result 123, so getting 123 back shows that the answer is the DefaultButton
  // field itself and not a button that was looked up.
  properties.DefaultButton = 123;
  // Capturing has to start before the dialog call and end after it, since only what is written to
  // standard error in between is returned.
  testing::internal::CaptureStderr();
  EXPECT_EQ(TDialog::ShowTaskDialog(properties), 123);
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_NE(error.find("Copy failed: Disk full"), std::string::npos) << error;
  std::vector<TEventLogRecorder::TEntry> entries = noGui.Recorder().Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Priority, SyslogPriority(1));
  // A task dialog's title and text are separated by an empty line in the log, while the two texts
  // of a message dialog are separated by a single line break.
  EXPECT_EQ(entries[0].Text.rfind("Copy failed\r\n\r\nDisk full", 0), 0u);
}

TEST(DialogNoGuiTest, AWorkerThreadGetsTheDefaultWithoutTheGuiThread) {
  NoGuiScope noGui;
  // A plain variable is enough: join() makes the worker's write visible before the test reads the
  // result.
  TVellDialogResult result = TVellDialogResult::drNone;
  // No loop runs here: a no-GUI answer must not need the GUI thread.
  std::thread([&] {
    // The GUI thread is blocked in join() during this call. If the answer were passed through that
    // thread, both would wait for each other and the test would hang.
    result = TDialog::ShowError("Failed", TVellDialogType::dtError, {TVellDialogButton::dbRetry},
                                TVellDialogResult::drRetry);
  }).join();
  EXPECT_EQ(result, TVellDialogResult::drRetry);
}

// --- Shown dialogs --------------------------------------------------------------------

TEST(TaskDialogTest, CommandLinksCarryTheHintsAndTheCheckStateComesBack) {
  TTaskDialogProperties properties = TTaskDialogProperties::Minimal("Replace the file?", "Text");
  // The last argument is the modal result, and it also forms the object name: 100 becomes
  // CustomButton100, the name by which the test finds the button. The second argument should
  // appear as the description of the command link.
  properties.CustomButtons().Add("&Replace", "The file in the folder is overwritten", 100);
  properties.CustomButtons().Add("&Skip", "Nothing is copied", 101);
  properties.CheckBoxMessage = "Do this for all";
  properties.DefaultButton = 101;
  QString defaultName;
  QString note;
  // Capturing by reference is fine here because ShowTaskDialog returns only after the dialog was
  // answered. Note and default name are copied out while the dialog is open, so that no widget is
  // touched after it has closed.
  WhenModalShows([&](QWidget* pDialog) {
    auto* link = pDialog->findChild<QCommandLinkButton*>(QStringLiteral("CustomButton100"));
    ASSERT_NE(link, nullptr);
    note = link->description();
    auto* skip = pDialog->findChild<QCommandLinkButton*>(QStringLiteral("CustomButton101"));
    ASSERT_NE(skip, nullptr);
    // QCommandLinkButton derives from QPushButton, so this search finds the command links as well
    // as ordinary buttons.
    for (auto* button : pDialog->findChildren<QPushButton*>())
      if (button->isDefault())
        defaultName = button->objectName();
    // The box has to be ticked before the click, since the click closes the dialog and ends the
    // chance to change the state that ShowTaskDialog writes back into properties.
    pDialog->findChild<QCheckBox*>(QStringLiteral("VerificationCheckBox"))->setChecked(true);
    skip->click();
  });
  EXPECT_EQ(TDialog::ShowTaskDialog(properties), 101);
  EXPECT_TRUE(properties.CheckState);
  EXPECT_EQ(note, QStringLiteral("The file in the folder is overwritten"));
  EXPECT_EQ(defaultName, QStringLiteral("CustomButton101"));
}

TEST(TaskDialogTest, ATextIsShownAsItIsUnlessItHoldsALink) {
  TTaskDialogProperties plain = TTaskDialogProperties::Minimal("T", "<b>not bold</b>");
  plain.CommonButtons = {TVellDialogButton::dbOk};
  // AutoText is also the default of a QLabel, so the test fails both if the dialog leaves the
  // format alone and if the callback did not run. With AutoText, Qt could take the tags for markup
  // and show bold text.
  Qt::TextFormat plainFormat = Qt::AutoText;
  WhenModalShows([&](QWidget* pDialog) {
    plainFormat = pDialog->findChild<QLabel*>(QStringLiteral("TextLabel"))->textFormat();
    FindButton(pDialog, QStringLiteral("Button1"))->click();
  });
  EXPECT_EQ(TDialog::ShowTaskDialog(plain), mrOk);
  EXPECT_EQ(plainFormat, Qt::PlainText);

  TTaskDialogProperties linked =
      TTaskDialogProperties::Minimal("T", "See <a href=\"https://example.test/x\">the page</a>");
  linked.CommonButtons = {TVellDialogButton::dbClose};
  std::string clicked;
  linked.OnHyperLinkClicked = [&](const std::string& pLink) { clicked = pLink; };
  WhenModalShows([&](QWidget* pDialog) {
    auto* label = pDialog->findChild<QLabel*>(QStringLiteral("TextLabel"));
    EXPECT_EQ(label->textFormat(), Qt::RichText);
    // The signal is emitted directly, which avoids having to hit the link with a mouse position.
    // Following a link does not answer the dialog, so Close still has to be pressed.
    emit label->linkActivated(QStringLiteral("https://example.test/x"));
    FindButton(pDialog, QStringLiteral("Button8"))->click();
  });
  EXPECT_EQ(TDialog::ShowTaskDialog(linked), mrClose);
  EXPECT_EQ(clicked, "https://example.test/x");
}

// A line that fits the dialog's widest text stays one line; a longer one
// wraps at that width.
TEST(TaskDialogTest, AShortLineStaysWholeAndALongOneWrapsAtTheWidestText) {
  // Lines is the number of text lines the label is expected to be high at the dialog's widest
  // text.
  struct TCase {
    std::string Text;
    int Lines;
  };
  const std::vector<TCase> cases{
      {"Cannot open the volume \"/dev/sdb1\": Permission denied.", 1},
      {"Start the program with administrator rights to index this drive and every other "
       "drive that the search should cover as well.",
       2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TTaskDialogProperties properties = TTaskDialogProperties::Minimal("T", c.Text);
    properties.CommonButtons = {TVellDialogButton::dbOk};
    // The zeros make a callback that did not run fail: with height and lineHeight both 0, the
    // strict upper bound below cannot hold.
    int height = 0;
    int lineHeight = 0;
    int width = 0;
    WhenModalShows([&](QWidget* pDialog) {
      auto* label = pDialog->findChild<QLabel*>(QStringLiteral("TextLabel"));
      height = label->height();
      lineHeight = label->fontMetrics().lineSpacing();
      width = label->width();
      FindButton(pDialog, QStringLiteral("Button1"))->click();
    });
    TDialog::ShowTaskDialog(properties);
    // The height must lie between the expected number of lines and one more. With a line spacing
    // of 20, one line allows 20 to 39 and two lines allow 40 to 59, which leaves room for small
    // margins but not for a further line.
    EXPECT_GE(height, c.Lines * lineHeight);
    EXPECT_LT(height, (c.Lines + 1) * lineHeight);
    // The limit is 440 scaled to the screen's DPI, so the check also holds on displays that are
    // not at 100 percent.
    EXPECT_LE(width, ScaleToControlDpi(nullptr, 440));
  }
}

TEST(TaskDialogTest, EscapeAnswersCancel) {
  TTaskDialogProperties properties = TTaskDialogProperties::Minimal("T", "M");
  properties.CommonButtons = {TVellDialogButton::dbYes, TVellDialogButton::dbNo};
  // QDialog turns the Escape key into reject(), so calling it stands for the key press. The dialog
  // has just Yes and No, and the answer is still mrCancel.
  WhenModalShows([](QWidget* pDialog) { qobject_cast<QDialog*>(pDialog)->reject(); });
  EXPECT_EQ(TDialog::ShowTaskDialog(properties), mrCancel);
}

struct TErrorButtonsCase {
  TVellDialogButtons Buttons;
  std::vector<QString> Shown; // besides the help link
};

class ShowErrorButtonsTest : public testing::TestWithParam<TErrorButtonsCase> {};

TEST_P(ShowErrorButtonsTest, OkIsDroppedAndNothingLeftMeansClose) {
  std::vector<QString> shown;
  WhenModalShows([&](QWidget* pDialog) {
    shown = ButtonNames(pDialog);
    // The cases have different buttons, so the dialog is closed with reject(), which works
    // whatever buttons are there.
    qobject_cast<QDialog*>(pDialog)->reject();
  });
  TDialog::ShowError("Title", "Message", TVellDialogType::dtError, GetParam().Buttons,
                     TVellDialogResult::drClose, {});
  std::vector<QString> expected = GetParam().Shown;
  // The help link is expected in each case and is therefore added here instead of in the table.
  // Both lists are sorted afterwards, so the test says nothing about the order of the buttons.
  expected.insert(expected.begin(), QStringLiteral("CustomButton100"));
  std::sort(shown.begin(), shown.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected);
}

// The cases in turn: OK alone is dropped and Close takes its place; OK with Retry leaves Retry;
// Retry with Cancel holds no OK and stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Buttons, ShowErrorButtonsTest,
    testing::Values(TErrorButtonsCase{{TVellDialogButton::dbOk}, {QStringLiteral("Button8")}},
                    TErrorButtonsCase{{TVellDialogButton::dbOk, TVellDialogButton::dbRetry},
                                      {QStringLiteral("Button4")}},
                    TErrorButtonsCase{{TVellDialogButton::dbRetry, TVellDialogButton::dbCancel},
                                      {QStringLiteral("Button4"), QStringLiteral("Button2")}}),
    [](const testing::TestParamInfo<TErrorButtonsCase>& pInfo) {
      // Builds a readable test name from the set, for example ButtonsOk for the first case:
      // substr(2) cuts the two-letter prefix off the identifier. The loop ends at dbIgnoreAll, so
      // a button with a higher ordinal would be missing from the name. GoogleTest needs the names
      // to be unique within the suite.
      std::string name = "Buttons";
      for (uint8_t i = 0; i <= static_cast<uint8_t>(TVellDialogButton::dbIgnoreAll); ++i)
        if (pInfo.param.Buttons.Contains(static_cast<TVellDialogButton>(i)))
          name += std::string(EnumIdentifier(static_cast<TVellDialogButton>(i)).substr(2));
      return name;
    });

TEST(ShowErrorTest, TheAnswerIsThePressedButtonAndHelpOpensTheKnowledgeBase) {
  std::vector<std::string> opened;
  // Replaces the real opener, so pressing the help link records the address and starts no browser.
  // The lambda refers to the local vector, so the opener has to be reset before the test ends.
  TDialog::SetUrlOpener([&](const std::string& pUrl) {
    opened.push_back(pUrl);
    return true;
  });
  const TVellDialogButtons buttons{TVellDialogButton::dbRetry, TVellDialogButton::dbCancel};
  const std::vector<std::pair<QString, TVellDialogResult>> presses{
      {QStringLiteral("Button4"), TVellDialogResult::drRetry},
      {QStringLiteral("Button2"), TVellDialogResult::drCancel},
      {QStringLiteral("CustomButton100"), TVellDialogResult::drHelp}};
  for (const auto& [button, answer] : presses) {
    PressWhenShown(button);
    EXPECT_EQ(TDialog::ShowError("Title", "Copy & paste failed", TVellDialogType::dtError, buttons,
                                 TVellDialogResult::drRetry, {}),
              answer)
        << button.toStdString();
  }
  TDialog::SetUrlOpener(nullptr);
  // Three dialogs were answered but only the help link may open an address, so Retry and Cancel
  // must leave the list untouched.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], TDialog::HelpAddress("Copy & paste failed", {}));
}

TEST(ShowErrorTest, TheSearchTextIsOneLineWithQuotedPathsAsVariables) {
  // The quoted path becomes <var> together with its quotes, and the line break becomes one space.
  EXPECT_EQ(TDialog::KnowledgeBaseSearchText(
                "Cannot open the folder \"/home/anna/My Files\"\r\nAccess is denied."),
            "Cannot open the folder <var> Access is denied.");
  // A quoted name need not be a path to be replaced, as Max_Threads shows, yet the quoted word
  // "invalid" stays. The double space shrinks to one.
  EXPECT_EQ(TDialog::KnowledgeBaseSearchText("Setting \"Max_Threads\" is  \"invalid\""),
            "Setting <var> is \"invalid\"");
}

TEST(ShowErrorTest, TheHelpLinkOpensTheBundledHelpAndNothingOfTheMessage) {
  // A knowledge-base address of the settings must not change that.
  test::TWebAddressesScope addresses;
  // The message holds a user name, a path and a file name, so that the search below can show that
  // no piece of it reaches the address.
  const std::string message = "Permission denied: \"/home/anna/Secret plans.odt\" (anna)";
  struct TCase {
    const char* Article;
    // An empty article and an unlisted one such as 123 both lead to the general #errors section;
    // 7695 and 7570 have sections of their own.
    std::string Section;
  } cases[] = {{"", "#errors"}, {"7695", "#unreadable"}, {"7570", "#content"}, {"123", "#errors"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Article);
    const std::string address = TDialog::HelpAddress(message, c.Article);
    // The help beside the test program, as beside the program.
    EXPECT_EQ(address.rfind("file://", 0), 0u) << address;
    EXPECT_TRUE(address.ends_with("/HELP_EN/index.html" + c.Section)) << address;
    for (const char* part : {"anna", "Secret", "plans", "Permission", "denied"})
      EXPECT_EQ(address.find(part), std::string::npos) << address;
    // The page has the section.
    std::ifstream page(address.substr(7, address.find('#') - 7));
    const std::string html((std::istreambuf_iterator<char>(page)), {});
    EXPECT_NE(html.find("id=\"" + c.Section.substr(1) + "\""), std::string::npos) << c.Section;
  }
  // An address the program gives itself is opened as given.
  EXPECT_EQ(TDialog::HelpAddress("m", "www.example.test/help"), "https://www.example.test/help");
  EXPECT_EQ(TDialog::HelpAddress("m", "https://example.test/a"), "https://example.test/a");
}

TEST(MessageDialogTest, AWorkerThreadsQuestionIsShownOnTheGuiThread) {
  // The GUI thread polls this flag while the worker runs, so it has to be atomic. The worker sets
  // it last, after the answer is stored.
  std::atomic<bool> done{false};
  TVellDialogResult answer = TVellDialogResult::drNone;
  bool shownOnGuiThread = false;
  // Arranged before the worker starts, so the dialog cannot appear before there is something to
  // press its button.
  WhenModalShows([&](QWidget* pDialog) {
    shownOnGuiThread = pDialog->thread() == QCoreApplication::instance()->thread();
    FindButton(pDialog, QStringLiteral("Button7"))->click();
  });
  std::thread worker([&] {
    // The default is Yes but No is pressed, so the drNo expected below can only come from the
    // press and not from a default handed back.
    answer = TDialog::Show("Delete the log?", "It is 2 GB large.", TVellDialogType::dtConfirmation,
                           {TVellDialogButton::dbYes, TVellDialogButton::dbNo},
                           TVellDialogResult::drYes);
    done = true;
  });
  // The GUI thread has to process events here: the worker waits inside Show until that thread has
  // shown the dialog and got an answer. Joining without pumping would leave both waiting.
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(shownOnGuiThread);
  EXPECT_EQ(answer, TVellDialogResult::drNo);
}

// --- Remembered answers -------------------------------------------------------------

class DoNotAskAgainTest : public testing::Test {
protected:
  // A skip in SetUp keeps the test body from running, so the tests may use fSettings.Options()
  // without checking it for null.
  void SetUp() override {
    if (!fSettings.Options())
      GTEST_SKIP() << "another settings object is the process's instance";
  }
  // The id is the key under which the answer is remembered. Tests use different ids, so that an
  // answer stored for one question does not suppress the window of another.
  TVellDialogResult Ask(std::string_view pId) {
    return TDialog::ShowDoNotAskAgainDialog(
        "Empty the trash?", "Trash", TVellDialogIcon::diQuestion,
        {TVellDialogButton::dbYes, TVellDialogButton::dbNo}, TVellDialogResult::drNo, pId);
  }
  /// Answers the next dialog with the box ticked (or not) and pButton.
  void AnswerNext(const QString& pButton, bool pTick) {
    // The callback runs after AnswerNext has returned, so its arguments are captured by value;
    // this is captured for the counter.
    WhenModalShows([this, pButton, pTick](QWidget* pDialog) {
      ++fShown;
      // The box is set in both cases, not only for a tick, so the result does not depend on the
      // state in which the dialog opens. It has to happen before the answer closes the dialog.
      pDialog->findChild<QCheckBox*>(QStringLiteral("VerificationCheckBox"))->setChecked(pTick);
      // "Escape" is not a button name but the tests' word for closing the dialog without pressing
      // a button.
      if (pButton == QStringLiteral("Escape"))
        qobject_cast<QDialog*>(pDialog)->reject();
      else
        FindButton(pDialog, pButton)->click();
    });
  }
  test::TSettingsScope fSettings;
  // Counts the windows that really appeared. An answer taken from the list leaves it unchanged,
  // which is how the tests tell the two apart.
  int fShown = 0;
};

TEST_F(DoNotAskAgainTest, ATickedAnswerIsReturnedAtOnceAndSurvivesARestart) {
  AnswerNext(QStringLiteral("Button6"), true);
  EXPECT_EQ(Ask("EmptyTrash"), TVellDialogResult::drYes);
  EXPECT_EQ(fShown, 1);
  // The next question is answered without a window: nothing would press it.
  EXPECT_EQ(Ask("EmptyTrash"), TVellDialogResult::drYes);
  EXPECT_EQ(fShown, 1);

  // Saved and read back by a new settings object over the same file.
  fSettings.Options()->WriteOptions();
  const std::string file = fSettings.Options()->GetXMLFileName();
  auto reread = TVellGlobalOptions::New<TVELLDiskSpaceGlobalOptions>(
      TGlobalOptionsConfig::Create(file, TSaveBeforeDestroy::sbdNever, 0, false));
  ASSERT_TRUE(reread->ReadOptions(true));
  ASSERT_EQ(reread->GetDoNotAskAgainList()->count("EmptyTrash"), 1u);
  // The list stores the modal result, mrYes, while Ask returned the dialog result drYes; the two
  // numberings are converted between when an answer is remembered or reused.
  EXPECT_EQ(reread->GetDoNotAskAgainList()->at("EmptyTrash"), mrYes);
}

TEST_F(DoNotAskAgainTest, AnUntickedAnswerIsAskedAgain) {
  AnswerNext(QStringLiteral("Button7"), false);
  EXPECT_EQ(Ask("Untick"), TVellDialogResult::drNo);
  // The second press differs from the first, so getting Yes shows that the dialog was asked anew
  // and the earlier No was not reused.
  AnswerNext(QStringLiteral("Button6"), false);
  EXPECT_EQ(Ask("Untick"), TVellDialogResult::drYes);
  EXPECT_EQ(fShown, 2);
  EXPECT_EQ(fSettings.Options()->GetDoNotAskAgainList()->count("Untick"), 0u);
}

TEST_F(DoNotAskAgainTest, CancelIsRememberedOnlyWithACancelButtonAndExcludedAnswersNever) {
  // Escape without a Cancel button: not remembered.
  AnswerNext(QStringLiteral("Escape"), true);
  // Ask offers only Yes and No, so the ticked box has no effect on this Cancel.
  EXPECT_EQ(Ask("CancelNoButton"), TVellDialogResult::drCancel);
  EXPECT_EQ(fSettings.Options()->GetDoNotAskAgainList()->count("CancelNoButton"), 0u);

  TTaskDialogProperties properties = TTaskDialogProperties::DoNotShowAgain("Stop?", "");
  properties.CommonButtons = {TVellDialogButton::dbOk, TVellDialogButton::dbCancel};
  AnswerNext(QStringLiteral("Button2"), true);
  EXPECT_EQ(TDialog::ShowDoNotAskAgainDialog(properties, "CancelButton"), mrCancel);
  EXPECT_EQ(fSettings.Options()->GetDoNotAskAgainList()->at("CancelButton"), mrCancel);

  AnswerNext(QStringLiteral("Button1"), true);
  // The last argument lists the results that must not be remembered. OK is pressed with the box
  // ticked, so it is this list alone that keeps it out. The id is a new one because "CancelButton"
  // already has a stored answer and would show no window.
  EXPECT_EQ(TDialog::ShowDoNotAskAgainDialog(properties, "Excluded", {mrOk}), mrOk);
  EXPECT_EQ(fSettings.Options()->GetDoNotAskAgainList()->count("Excluded"), 0u);
}

TEST_F(DoNotAskAgainTest, AWorkerThreadsQuestionUsesTheListOnTheGuiThread) {
  (*fSettings.Options()->GetDoNotAskAgainList())["Known"] = mrNo;
  std::atomic<bool> done{false};
  TVellDialogResult known = TVellDialogResult::drNone;
  TVellDialogResult asked = TVellDialogResult::drNone;
  // Only one answer is arranged, for the second question. If "Known" opened a window after all, it
  // would use up this Yes and known would not be drNo.
  AnswerNext(QStringLiteral("Button6"), true);
  std::thread worker([&] {
    known = Ask("Known");
    asked = Ask("FromWorker");
    done = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(known, TVellDialogResult::drNo);
  EXPECT_EQ(asked, TVellDialogResult::drYes);
  EXPECT_EQ(fSettings.Options()->GetDoNotAskAgainList()->at("FromWorker"), mrYes);
}

// --- Exclusive modal operations -------------------------------------------------------

TEST(ExecuteExclusivelyModalTest, WaitsUntilTheOpenDialogHasClosed) {
  bool ran = false;
  // Starts as true so that the last check can pass only if the operation ran and found no modal
  // window.
  bool dialogOpenWhenRun = true;
  bool ranWhileOpen = false;
  WhenModalShows([&](QWidget* pDialog) {
    // Called while the dialog is still open, so it has to return without running the operation;
    // waiting here would block the very callback that closes the dialog.
    TDialog::ExecuteExclusivelyModal([&] {
      ran = true;
      dialogOpenWhenRun = QApplication::activeModalWidget() != nullptr;
    });
    // The state is saved before the button is pressed, because ran may change as soon as the
    // dialog has closed.
    ranWhileOpen = ran;
    FindButton(pDialog, QStringLiteral("Button1"))->click();
  });
  TDialog::Show("Info", TVellDialogType::dtInformation, {TVellDialogButton::dbOk},
                TVellDialogResult::drOk);
  EXPECT_FALSE(ranWhileOpen);
  // Pumps events so that a postponed operation can run. The operation refers to local variables,
  // so the test must see it finish before it returns.
  ASSERT_TRUE(PumpUntil([&] { return ran; }));
  EXPECT_FALSE(dialogOpenWhenRun);
}

} // namespace
} // namespace norvane
