// The prompts: the credential and certificate rules, the prompts as a person
// fills them in, 64-bit numbers, and which prompts may be asked from a
// worker thread (shown on the GUI thread) and which refuse.
#include "ControlsTestSupport.h"
#include "UiTestSupport.h"
#include "platform/Exceptions.h"
#include "ui/DialogsInput.h"
#include "ui/SpinEdit.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace norvane {
namespace {

using test::PumpUntil;
using test::WhenModalShows;

// The refusal tests compare the whole message, so any change to its wording has to be made here
// too.
constexpr const char* kMainThreadOnly =
    "This TInputQuery function can only be used from the MainThread by now.";

// The search needs both the object name and the widget type to match. The names passed by the
// tests are therefore fixed points of the dialogs: renaming a widget there breaks the lookup here.
template <typename T> T* Child(QWidget* pDialog, const char* pName) {
  T* child = pDialog->findChild<T*>(QString::fromLatin1(pName));
  EXPECT_NE(child, nullptr) << pName;
  return child;
}

void TypeInto(QLineEdit* pEdit, const QString& pText) {
  // With everything selected, the first key replaces the old text. Typing key by key sends the
  // edit through the same signals as a person would, so the rule for OK is applied on the way.
  pEdit->selectAll();
  QTest::keyClicks(pEdit, pText);
}

TEST(InputQueryRulesTest, CredentialsAreConfirmedWithAPasswordOrACertificate) {
  struct TCase {
    const char* User;
    const char* Password;
    bool CanConfirm;
  } cases[] = {
      {"anna", "secret", true},
      {"anna", "", false},
      {"certificate:/k/id.pfx", "", true},
      {"Certificate:/k/id.pfx", "", false},
      {"", "secret", false},
      {"", "", false},
  };
  // A user name is needed in each case, together with a password or the certificate prefix. The
  // prefix is matched with its case: with a capital C it is an ordinary user name, and that needs
  // a password.
  for (const TCase& c : cases)
    EXPECT_EQ(TInputQuery::CredentialsCanConfirm(c.User, c.Password), c.CanConfirm)
        << c.User << " / " << c.Password;
}

TEST(InputQueryRulesTest, TheLoginChoiceNamesTheAccountACertificateOrAUser) {
  struct TCase {
    bool WindowsAccount;
    const char* Path;
    const char* User;
  } cases[] = {
      {true, "", "auth:MSAL"},
      {true, "/keys/id.pfx", "auth:MSAL"}, // no path glued to the marker
      {false, "/keys/id.pfx", "certificate:/keys/id.pfx"},
      {false, "/keys/ID.PFX", "certificate:/keys/ID.PFX"},
      {false, "/pfx.d/u", "/pfx.d/u"},
      {false, "/keys/id.pfx.bak", "/keys/id.pfx.bak"},
      {false, "anna", "anna"},
  };
  // The account choice wins over any path. Otherwise the name gets the prefix only when it ends in
  // .pfx, in either case, and keeps its own spelling; the same letters in a folder name or before
  // another extension do not count.
  for (const TCase& c : cases)
    EXPECT_EQ(TInputQuery::CertificateUser(c.WindowsAccount, c.Path), c.User) << c.Path;
  // The account choice needs no text, while the other choice needs a name or path that is not
  // empty.
  EXPECT_TRUE(TInputQuery::CertificateCanConfirm(true, ""));
  EXPECT_FALSE(TInputQuery::CertificateCanConfirm(false, ""));
  EXPECT_TRUE(TInputQuery::CertificateCanConfirm(false, "anna"));
}

TEST(InputQueryTest, CredentialsEnableOkByTheRuleAndHandTheFieldsBack) {
  TInputQuerySettings settings = TInputQuerySettings::Create("Sign in", "Server share");
  settings.User = "anna";
  bool okWasDisabled = false;
  bool passwordHadFocus = false;
  // The answer has to be arranged before the prompt opens, because the call below returns only
  // after the dialog has closed.
  WhenModalShows([&](QWidget* pDialog) {
    auto* ok = Child<QPushButton>(pDialog, "OKButton");
    // The prompt opens with a user but no password, which the rule does not accept yet.
    okWasDisabled = !ok->isEnabled();
    auto* password = Child<QLineEdit>(pDialog, "PasswordEdit");
    // As the user name is already filled in, the cursor is expected in the password field.
    passwordHadFocus = pDialog->focusWidget() == password;
    // The rule is applied again on each edit: a certificate user enables OK without a password,
    // and changing to a plain name disables it again until a password is typed.
    TypeInto(Child<QLineEdit>(pDialog, "UserEdit"), "certificate:/k/id.pfx");
    EXPECT_TRUE(ok->isEnabled());
    TypeInto(Child<QLineEdit>(pDialog, "UserEdit"), "bob");
    EXPECT_FALSE(ok->isEnabled());
    TypeInto(password, "pw");
    Child<QCheckBox>(pDialog, "CheckBox")->setChecked(true);
    ok->click();
  });
  ASSERT_TRUE(TInputQuery::Credentials(settings));
  EXPECT_TRUE(okWasDisabled);
  EXPECT_TRUE(passwordHadFocus);
  EXPECT_EQ(settings.User, "bob");
  EXPECT_EQ(settings.Password, "pw");
  EXPECT_TRUE(settings.Persist);
}

TEST(InputQueryTest, EnterConfirmsOnlyWhileOkMayBePressed) {
  // A typed name and Enter, as a person answers a prompt.
  std::string text = "old";
  WhenModalShows([](QWidget* pDialog) {
    auto* edit = Child<QLineEdit>(pDialog, "ValueEdit");
    TypeInto(edit, "typed");
    QTest::keyClick(edit, Qt::Key_Return);
    if (pDialog->isVisible()) // not confirmed: fail, do not wait for ever
      Child<QPushButton>(pDialog, "CancelButton")->click();
  });
  ASSERT_TRUE(TInputQuery::QueryString("Name", "New name:", text));
  EXPECT_EQ(text, "typed");

  // The keypad's Enter in the second field of the credentials: while the
  // rule keeps OK disabled the prompt stays open; once it allows OK, Enter
  // confirms.
  TInputQuerySettings settings = TInputQuerySettings::Create("Sign in", "Server share");
  settings.User = "bob";
  bool stayedOpen = false;
  WhenModalShows([&](QWidget* pDialog) {
    auto* password = Child<QLineEdit>(pDialog, "PasswordEdit");
    QTest::keyClick(password, Qt::Key_Enter, Qt::KeypadModifier);
    // The first Enter comes while the password is empty, so the dialog must still be visible
    // afterwards.
    stayedOpen = pDialog->isVisible();
    TypeInto(password, "pw");
    QTest::keyClick(password, Qt::Key_Enter, Qt::KeypadModifier);
    if (pDialog->isVisible())
      Child<QPushButton>(pDialog, "CancelButton")->click();
  });
  ASSERT_TRUE(TInputQuery::Credentials(settings));
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(settings.Password, "pw");
}

TEST(InputQueryTest, CertificateChoiceGivesTheMarkerOrThePrefixedPath) {
  TInputQuerySettings settings = TInputQuerySettings::Create("Sign in", {});
  WhenModalShows([](QWidget* pDialog) {
    // Without a user in the settings the account choice is preselected, and the path field is
    // disabled because that choice does not use it.
    EXPECT_TRUE(Child<QRadioButton>(pDialog, "WindowsAccountRadio")->isChecked());
    EXPECT_FALSE(Child<QLineEdit>(pDialog, "PathEdit")->isEnabled());
    Child<QPushButton>(pDialog, "OKButton")->click();
  });
  ASSERT_TRUE(TInputQuery::Certificate(settings));
  EXPECT_EQ(settings.User, "auth:MSAL");

  WhenModalShows([](QWidget* pDialog) {
    // Choosing the other option enables the path field, and OK now waits until there is something
    // in it.
    Child<QRadioButton>(pDialog, "UserOrCertificateRadio")->click();
    auto* ok = Child<QPushButton>(pDialog, "OKButton");
    EXPECT_FALSE(ok->isEnabled()) << "no path yet";
    auto* path = Child<QLineEdit>(pDialog, "PathEdit");
    ASSERT_TRUE(path->isEnabled());
    // The extension is in capitals to show that it is still recognised as a certificate and that
    // the path comes back as typed.
    TypeInto(path, "/keys/Anna.PFX");
    TypeInto(Child<QLineEdit>(pDialog, "PasswordEdit"), "pfx password");
    EXPECT_TRUE(ok->isEnabled());
    ok->click();
  });
  ASSERT_TRUE(TInputQuery::Certificate(settings));
  EXPECT_EQ(settings.User, "certificate:/keys/Anna.PFX");
  EXPECT_EQ(settings.Password, "pfx password");
}

TEST(InputQueryTest, QueryIntegerKeepsValuesBeyondThirtyTwoBits) {
  // Cut to 32 bits this would turn into 705032704, so the text shown in the box reveals a
  // narrowing on the way in.
  int64_t value = 5000000000; // above 2^32
  std::string shown;
  WhenModalShows([&](QWidget* pDialog) {
    auto* box = Child<TVellSpinEditEx>(pDialog, "ValueEdit");
    shown = box->findChild<QLineEdit*>()->text().toStdString();
    // Cut to 32 bits this would be 2147483647, so the check of the returned value reveals a
    // narrowing on the way out.
    TypeInto(box->findChild<QLineEdit*>(), "6442450943"); // 2^32 + 2^31 - 1
    Child<QPushButton>(pDialog, "OKButton")->click();
  });
  ASSERT_TRUE(TInputQuery::QueryInteger("Limit", "Entries:", value, 0, int64_t{1} << 40, 1));
  EXPECT_EQ(shown, "5000000000");
  EXPECT_EQ(value, 6442450943);

  WhenModalShows([](QWidget* pDialog) {
    // Far above the maximum of 2^40, which is 1099511627776. OK still confirms, and the value is
    // brought down to the limit instead of being refused.
    TypeInto(Child<TVellSpinEditEx>(pDialog, "ValueEdit")->findChild<QLineEdit*>(),
             "99999999999999");
    Child<QPushButton>(pDialog, "OKButton")->click();
  });
  ASSERT_TRUE(TInputQuery::QueryInteger("Limit", "Entries:", value, 0, int64_t{1} << 40, 1));
  EXPECT_EQ(value, int64_t{1} << 40) << "clamped to the maximum";
}

TEST(InputQueryTest, ASizeIsShownInItsUnitAndComesBackInBytes) {
  // This is 2 × 1024 × 1024, so the edit is expected to show the number 2 with the unit MB.
  int64_t bytes = 2097152;
  std::string shownUnit;
  WhenModalShows([&](QWidget* pDialog) {
    auto* edit = Child<TSizeValueEdit>(pDialog, "ValueEdit");
    shownUnit = edit->ComboBox()->currentText().toStdString();
    // Changing the unit keeps the number 2, so the result is 2 × 1024 × 1024 × 1024 = 2147483648,
    // one more than a signed 32-bit integer can hold.
    edit->ComboBox()->setCurrentIndex(3); // 2 GB
    Child<QPushButton>(pDialog, "OKButton")->click();
  });
  ASSERT_TRUE(TInputQuery::QuerySizeValue("Size", "Larger than:", bytes));
  EXPECT_EQ(shownUnit, "MB");
  EXPECT_EQ(bytes, 2147483648);
}

TEST(InputQueryTest, CancelLeavesTheValuesAlone) {
  std::string text = "kept";
  WhenModalShows([](QWidget* pDialog) {
    // The field is changed first, so the check below shows that the edit is dropped and not merely
    // that nothing happened.
    TypeInto(Child<QLineEdit>(pDialog, "ValueEdit"), "changed");
    Child<QPushButton>(pDialog, "CancelButton")->click();
  });
  EXPECT_FALSE(TInputQuery::QueryString("Name", "New name:", text));
  EXPECT_EQ(text, "kept");

  std::string selected = "typed";
  WhenModalShows([](QWidget* pDialog) { QTest::keyClick(pDialog, Qt::Key_Escape); });
  // A prompt left with Escape answers -2, and the text passed in stays as it was although it is
  // not one of the entries.
  EXPECT_EQ(TInputQuery::ComboBox("Pick", "Entry:", {"a", "b"}, selected, nullptr, true, true, 8),
            -2);
  EXPECT_EQ(selected, "typed");
}

TEST(InputQueryTest, ADatePickedUnchangedAnswersFalseWhenAsked) {
  // The whole part counts days and the fraction is the time of day, so .5 is noon. A half is exact
  // in binary, which allows the plain comparisons below.
  TDateTime value = 45000.5; // 2023-03-15 12:00
  WhenModalShows([](QWidget* pDialog) { Child<QPushButton>(pDialog, "OKButton")->click(); });
  // The last argument asks for false when the date was not changed, even though OK was pressed.
  EXPECT_FALSE(TInputQuery::DatePicker("Date", "Modified after:", value, 0, 0,
                                       TDateTimeKind::dtkDate, true));
  EXPECT_EQ(value, 45000.5);

  WhenModalShows([](QWidget* pDialog) {
    auto* date = Child<QDateTimeEdit>(pDialog, "DatePicker");
    date->setDate(date->date().addDays(2));
    Child<QPushButton>(pDialog, "OKButton")->click();
  });
  EXPECT_TRUE(TInputQuery::DatePicker("Date", "Modified after:", value, 0, 0,
                                      TDateTimeKind::dtkDate, true));
  // Only the date can be picked in this mode: 45000.5 and two days give 45002.5, with the noon of
  // the original value kept.
  EXPECT_EQ(value, 45002.5) << "the picked date with the time it had";
}

TEST(InputQueryTest, ThreeFieldsAndTheCheckBoxComeBack) {
  TQuery3StringsSettings settings;
  settings.Caption = "Proxy";
  settings.Prompt1 = "Host:";
  settings.Prompt2 = "User:";
  settings.Prompt3 = "Password:";
  settings.PasswordChar = U'*';
  settings.Value1 = "proxy.local";
  settings.CheckBoxPrompt = "Use for all sources";
  bool onlyThirdMasked = false;
  WhenModalShows([&](QWidget* pDialog) {
    // The password character applies to the third field; the first must stay readable.
    onlyThirdMasked = Child<QLineEdit>(pDialog, "Value1Edit")->echoMode() == QLineEdit::Normal &&
                      Child<QLineEdit>(pDialog, "Value3Edit")->echoMode() == QLineEdit::Password;
    TypeInto(Child<QLineEdit>(pDialog, "Value2Edit"), "anna");
    TypeInto(Child<QLineEdit>(pDialog, "Value3Edit"), "pw");
    Child<QCheckBox>(pDialog, "CheckBox")->setChecked(true);
    Child<QPushButton>(pDialog, "OKButton")->click();
  });
  ASSERT_TRUE(TInputQuery::Query3Strings(settings));
  EXPECT_TRUE(onlyThirdMasked);
  // This field was not touched in the dialog, so it has to come back with the value it was given.
  EXPECT_EQ(settings.Value1, "proxy.local");
  EXPECT_EQ(settings.Value2, "anna");
  EXPECT_EQ(settings.Value3, "pw");
  EXPECT_TRUE(settings.CheckBoxChecked);
}

TEST(InputQueryTest, WithoutAUserInterfaceNothingIsConfirmed) {
  // While this object lives the prompts have to answer on their own. No answer is arranged here,
  // so a dialog that opened would have nobody to close it.
  test::TNoGuiDialogs noGui;
  std::string text = "kept";
  int64_t number = 7;
  EXPECT_FALSE(TInputQuery::QueryString("Name", "New name:", text));
  EXPECT_FALSE(TInputQuery::QueryInteger("Limit", "Entries:", number, 0, 10, 1));
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(number, 7);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(InputQueryTest, APasswordPromptStandsWhereItWasAsked) {
  TPasswordQuerySettings settings;
  settings.Caption = "Unlock";
  settings.Prompt = "Password:";
  settings.PasswordChar = U'*';
  // With right alignment the x of 600 is where the right edge of the dialog goes, while y is still
  // its top.
  settings.DialogPosition = {600, 100};
  settings.Align = TAlignment::taRightJustify;
  QRect geometry;
  bool masked = false;
  WhenModalShows([&](QWidget* pDialog) {
    // Read while the dialog is open. The frame is used because the position applies to the whole
    // window, including its border.
    geometry = pDialog->frameGeometry();
    auto* edit = Child<QLineEdit>(pDialog, "ValueEdit");
    masked = edit->echoMode() == QLineEdit::Password;
    TypeInto(edit, "s3cret");
    Child<QPushButton>(pDialog, "OKButton")->click();
  });
  ASSERT_TRUE(TInputQuery::Password(settings));
  // The sum is used because QRect::right() is one less than x plus width.
  EXPECT_EQ(geometry.x() + geometry.width(), 600);
  EXPECT_EQ(geometry.y(), 100);
  EXPECT_TRUE(masked);
  EXPECT_EQ(settings.Value, "s3cret");
}

TEST(InputQueryThreadTest, AQueryStringFromAWorkerShowsOnTheGuiThread) {
  // Set after the result is stored, and atomic because the GUI thread polls it while the worker is
  // still running.
  std::atomic<bool> done{false};
  bool result = false;
  std::string value = "draft";
  bool onGuiThread = false;
  std::string initial;
  WhenModalShows([&](QWidget* pDialog) {
    // The action runs inside the open dialog, so the current thread here is the one showing the
    // prompt.
    onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    auto* edit = Child<QLineEdit>(pDialog, "ValueEdit");
    initial = edit->text().toStdString();
    TypeInto(edit, "final");
    Child<QPushButton>(pDialog, "OKButton")->click();
  });
  std::thread worker([&] {
    result = TInputQuery::QueryString("Name", "New name:", value);
    done = true;
  });
  // The worker waits inside QueryString until the prompt is answered on this thread. Events must
  // be processed until then; joining at once would leave each thread waiting for the other.
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(onGuiThread);
  EXPECT_EQ(initial, "draft");
  EXPECT_TRUE(result);
  EXPECT_EQ(value, "final");
}

TEST(InputQueryThreadTest, MainThreadPromptsRefuseAWorker) {
  std::string message;
  std::string fileMessage;
  // The exceptions are caught inside the worker, since one that leaves a thread function ends the
  // whole program. Each call has its own try block, so the first refusal does not skip the second
  // call.
  std::thread worker([&] {
    int64_t value = 1;
    try {
      TInputQuery::QueryInteger("Limit", "Entries:", value, 0, 10, 1);
    } catch (const EInvalidOperation& e) {
      message = e.what();
    }
    try {
      TInputQuery::PromptForFileNames({TFileFilter::ffText}, TFileFilter::ffText, "Open", 0, false,
                                      {});
    } catch (const EInvalidOperation& e) {
      fileMessage = e.what();
    }
  });
  // Joining without processing events is enough here, because both calls refuse at once instead of
  // handing the prompt to this thread.
  worker.join();
  EXPECT_EQ(message, kMainThreadOnly);
  EXPECT_EQ(fileMessage, kMainThreadOnly);
}

TEST(InputQueryTest, AFileNameWithoutExtensionGetsTheDefaultTypes) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  WhenModalShows([&](QWidget* pDialog) {
    // The test drives the dialog through Qt's own class, so the modal window has to be a
    // QFileDialog.
    auto* dialog = qobject_cast<QFileDialog*>(pDialog);
    ASSERT_NE(dialog, nullptr);
    // The name is given without an extension, which is the case under test.
    dialog->selectFile(folder.path() + "/notes");
    // accept is protected in QFileDialog but public in QDialog. The call is virtual, so
    // QFileDialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
  });
  // Two types are offered and the text type is the default, so that one decides the extension:
  // notes becomes notes.txt, not notes.csv.
  const std::string name = TInputQuery::PromptForFileNames(
      {TFileFilter::ffText, TFileFilter::ffCsv}, TFileFilter::ffText, "Save list", 0, true,
      folder.path().toStdString());
  EXPECT_EQ(name, folder.path().toStdString() + "/notes.txt");
}

} // namespace
} // namespace norvane
