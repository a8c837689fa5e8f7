// The form base: placement kept across resolutions, in the settings and in
// the registry, the work area, which forms keep none, the texts in the
// interface language (at once on a change), the close query at the end of
// the session, modal results, the mouse's back button, the debug shortcut,
// no-GUI forms, the help address and the auto-hide pop-up.
#include "ui/Form.h"

#include "ControlsTestSupport.h"
#include "UiTestSupport.h"
#include "foundation/Exceptions.h"
#include "foundation/Product.h"
#include "platform/Registry.h"
#include "services/Debug.h"
#include "services/Localization.h"
#include "settings/GlobalOptionsCommon.h"
#include "tests/support/SettingsScope.h"
#include "ui/Dialogs.h"
#include "ui/Translate.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace norvane {
namespace {

using test::PumpUntil;
using test::MoCatalogue;

/// The dpi of every screen for one test.
class TDpiScope {
public:
  // A process-wide override is set here, and the destructor passes 0 instead of the previous
  // value. Nested scopes would therefore lose the outer dpi, so the tests give each scope a block
  // of its own.
  explicit TDpiScope(int pDpi) { SetLogicalDpiForTesting(pDpi); }
  ~TDpiScope() { SetLogicalDpiForTesting(0); }
};

/// A form with a name, at a place and size.
std::unique_ptr<TVELLForm> MakeForm(const char* pName, QRect pGeometry) {
  // The name is the key of the stored placement: "PlacementForm" yields
  // "PlacementFormWindowPlacement...". Two forms made with one name therefore share a placement,
  // which is how the tests below reopen a form. The geometry given here holds until show() puts a
  // stored one in its place.
  auto form = std::make_unique<TVELLForm>(nullptr, pName);
  form->setGeometry(pGeometry);
  return form;
}

// Tests of placement that goes to the settings object. The registry path is tested without this
// fixture, because it needs a process that has no such object.
class FormPlacementTest : public testing::Test {
protected:
  // A skip in SetUp also keeps the test body from running, so the bodies may dereference
  // fSettings.Options() without a check of their own.
  void SetUp() override {
    if (!fSettings.Options())
      GTEST_SKIP() << "another settings object is the process's instance";
  }
  /// Shows and closes a form: the placement is stored.
  void ShowAndClose(TVELLForm& pForm) {
    // A failed ASSERT leaves just this helper, not the calling test, which goes on with its next
    // line.
    pForm.show();
    ASSERT_TRUE(pForm.isVisible());
    ASSERT_TRUE(pForm.close());
  }
  // GoogleTest builds a new fixture object for each test, so this scope also starts anew with each
  // of them.
  test::TSettingsScope fSettings;
};

// Sizes are stored in 96 dpi units and scaled on opening, while the position is taken over
// unscaled. At 144 dpi the factor is 144 / 96 = 1.5, so 400 x 300 opens as 600 x 450, still at 50,
// 40.
TEST_F(FormPlacementTest, ASizeStoredAt96DpiOpensScaledAt144) {
  {
    TDpiScope dpi(96);
    auto form = MakeForm("PlacementForm", QRect(50, 40, 400, 300));
    ShowAndClose(*form);
    // The record is spread over several settings, the field name following the form's key after a
    // dot. The rectangle holds edges rather than a size: right is 50 + 400 = 450 and bottom is 40
    // + 300 = 340.
    const TRect stored =
        fSettings.Options()->ReadRect("PlacementFormWindowPlacement.rcNormalPosition", {});
    EXPECT_EQ(stored, (TRect{50, 40, 450, 340}));
  }
  {
    TDpiScope dpi(144);
    // A size unlike the stored one, so that a form that restored nothing would fail the check
    // below.
    auto form = MakeForm("PlacementForm", QRect(0, 0, 100, 100));
    form->show();
    EXPECT_EQ(form->geometry(), QRect(50, 40, 600, 450));
    // Closed at 144 dpi, it is stored at 96 dpi again.
    ASSERT_TRUE(form->close());
    // 600 / 1.5 = 400 and 450 / 1.5 = 300, so the stored edges are the same as before. Without the
    // division on closing, the form would grow by half each time it is opened and closed at 144
    // dpi.
    EXPECT_EQ(fSettings.Options()->ReadRect("PlacementFormWindowPlacement.rcNormalPosition", {}),
              (TRect{50, 40, 450, 340}));
  }
}

// Closing while minimised must record the normal rectangle and the normal state, or the next form
// of that name would start out of the user's sight.
TEST_F(FormPlacementTest, AFormClosedMinimisedOpensRestored) {
  auto form = MakeForm("MinimisedForm", QRect(30, 30, 320, 200));
  form->show();
  form->Minimize();
  ASSERT_TRUE(form->close());
  // The default of -1 would come back if nothing had been written, so this check also proves that
  // closing stored a state.
  EXPECT_EQ(fSettings.Options()->ReadInteger("MinimisedFormWindowPlacement.showCmd", -1), 1);
  auto again = MakeForm("MinimisedForm", QRect(0, 0, 100, 100));
  again->show();
  EXPECT_FALSE(again->isMinimized());
  // The restored size is that of the form before Minimize(), not that of its minimised window.
  EXPECT_EQ(again->size(), QSize(320, 200));
}

TEST_F(FormPlacementTest, AFormFromAGoneScreenOrTooLargeOpensInsideTheWorkArea) {
  // The available geometry is the screen without the space that panels and docks reserve.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The left edge lies 2000 pixels beyond the right edge of the work area, as if the form had been
  // closed on a second screen that is no longer connected.
  auto far = MakeForm("FarForm", QRect(area.right() + 2000, 20, 300, 200));
  ShowAndClose(*far);
  auto farAgain = MakeForm("FarForm", QRect(0, 0, 10, 10));
  farAgain->show();
  // The form is moved, not shrunk: 300 x 200 fits the area, so the stored size survives.
  EXPECT_TRUE(area.contains(farAgain->geometry())) << farAgain->geometry().x();
  EXPECT_EQ(farAgain->size(), QSize(300, 200));

  // Nothing is stored under this name, so the limit is shown to hold for a form's own geometry
  // too, not just for a restored one.
  auto large =
      MakeForm("LargeForm", QRect(area.x(), area.y(), area.width() + 500, area.height() + 300));
  large->show();
  // The whole window, its frame too, fits; it is shrunk no more than that.
  EXPECT_TRUE(area.contains(large->frameGeometry())) << large->frameGeometry().width();
  EXPECT_EQ(large->frameGeometry().size(), area.size());
}

// Two separate exemptions are tested: a centred form ignores a placement that exists, and a form
// with a dialog border writes none.
TEST_F(FormPlacementTest, CentredFormsRestoreNothingAndDialogsStoreNothing) {
  auto first = MakeForm("CentredForm", QRect(10, 10, 350, 250));
  ShowAndClose(*first);
  auto centred = MakeForm("CentredForm", QRect(100, 100, 200, 150));
  // The position must be set before show(), because showing is the moment at which a stored
  // placement is applied.
  centred->SetPosition(TPosition::poScreenCenter);
  centred->show();
  // The form keeps its own 200 x 150, although 350 x 250 was stored under the same name a moment
  // ago.
  EXPECT_EQ(centred->size(), QSize(200, 150));

  auto dialog = MakeForm("DialogForm", QRect(10, 10, 350, 250));
  dialog->SetBorderStyle(TFormBorderStyle::bsDialog);
  ShowAndClose(*dialog);
  // The default comes back, so not even the length of a record was written for the dialog.
  EXPECT_EQ(fSettings.Options()->ReadInteger("DialogFormWindowPlacement.length", -1), -1);
  EXPECT_FALSE(dialog->StoreWindowPlacement());
}

TEST(FormRegistryPlacementTest, WithoutSettingsThePlacementIsOneRegistryValue) {
  // The reverse of the fixture's condition: with a settings object present the placement would go
  // there and the registry value would be missing.
  if (TVellGlobalOptions::Instance())
    GTEST_SKIP() << "a settings object is the process's instance";
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char folder[] = "/tmp/norvane-form-registry-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  // Both stores are redirected into the temporary folder before a form is closed, so that the test
  // leaves the user's real store alone.
  TRegistry::SetStoreFolders(std::string(folder) + "/user", std::string(folder) + "/machine");
  {
    auto form = MakeForm("RegistryForm", QRect(70, 60, 330, 210));
    form->show();
    ASSERT_TRUE(form->close());
    TRegKey key;
    TRegistryValue value;
    ASSERT_EQ(
        TRegistry::OpenKey(HKEY_CURRENT_USER, TVellGlobalOptions::DefaultRegPath(), KEY_READ, key),
        ERROR_SUCCESS);
    ASSERT_EQ(TRegistry::QueryValue(key, "RegistryFormWindowPlacement", value), ERROR_SUCCESS);
    // An ASSERT, because the next line indexes into the data and must not run on an empty value.
    ASSERT_EQ(value.Data.size(), 44u);
    EXPECT_EQ(value.Data[0], 44); // the record's own length comes first
    auto again = MakeForm("RegistryForm", QRect(0, 0, 50, 50));
    again->show();
    EXPECT_EQ(again->geometry(), QRect(70, 60, 330, 210));
  }
  // The block above has ended both forms by now. The redirection is lifted before the folder goes,
  // so that the stores do not point at a removed place.
  TRegistry::SetStoreFolders({}, {});
  std::filesystem::remove_all(folder);
}

// The byte form is what the registry value holds. Negative coordinates are included because they
// must survive the conversion with their sign.
TEST(WindowPlacementTest, TheRecordRoundTripsThroughItsBytes) {
  TWindowPlacement placement;
  placement.showCmd = 3;
  placement.ptMinPosition = {-1, -2};
  placement.rcNormalPosition = {10, 20, 410, 320};
  const std::array<uint8_t, 44> bytes = placement.ToBytes();
  EXPECT_EQ(TWindowPlacement::FromBytes({bytes.begin(), bytes.end()}), placement);
  // One byte less than 44 is refused as a whole; a damaged value yields no placement instead of a
  // half-filled one.
  EXPECT_EQ(TWindowPlacement::FromBytes({bytes.begin(), bytes.begin() + 43}), std::nullopt);
}

// --- Translation --------------------------------------------------------------------

class FormTranslationTest : public testing::Test {
protected:
  void SetUp() override {
    TLocalization::Initialize();
    // Only these four texts have a Dutch form. The tests rely on the exact pairs in both
    // directions, from English to Dutch and back.
    TLocalization::RegisterCatalogue("nl", MoCatalogue({{"&Open", "&Openen"},
                                                        {"Search in:", "Zoeken in:"},
                                                        {"Find files", "Bestanden zoeken"},
                                                        {"Folder", "Map"}}));
  }
  void TearDown() override {
    // The language goes back to English before the catalogue is removed, so that Dutch is not the
    // current language without its texts. Later tests in the process also expect English.
    TLocalization::SetCurrentLanguage("en");
    TLocalization::UnregisterCatalogue("nl");
  }
};

TEST_F(FormTranslationTest, TextsFollowTheLanguageAtOnceAndEditsKeepTheUsersText) {
  TVELLForm form(nullptr, "TranslatedForm");
  form.setWindowTitle("Find files");
  // The children belong to the form, which deletes them when it goes out of scope at the end of
  // the test.
  auto* button = new QPushButton("&Open", &form);
  auto* label = new QLabel("Search in:", &form);
  // "Folder" is in the catalogue on purpose. If the form treated the field like a label, the text
  // would turn into "Map"; it stays because it is an edit field, not for lack of a translation.
  auto* edit = new QLineEdit("Folder", &form);
  form.show();
  EXPECT_EQ(button->text(), QStringLiteral("&Open"));

  // No events are processed between the change and the checks, so the form has to retranslate
  // within this call.
  TLocalization::SetCurrentLanguage("nl");
  EXPECT_EQ(button->text(), QStringLiteral("&Openen"));
  EXPECT_EQ(label->text(), QStringLiteral("Zoeken in:"));
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Bestanden zoeken"));
  EXPECT_EQ(edit->text(), QStringLiteral("Folder")); // the user's text stays

  // A text that code sets later is the new original.
  label->setText("Folder");
  TLocalization::SetCurrentLanguage("en");
  EXPECT_EQ(button->text(), QStringLiteral("&Open"));
  // The label returns to the text set while Dutch was the language, not to "Search in:", which it
  // had when the form was shown.
  EXPECT_EQ(label->text(), QStringLiteral("Folder"));
  TLocalization::SetCurrentLanguage("nl");
  EXPECT_EQ(label->text(), QStringLiteral("Map"));
}

// Texts code set already translated (Tr while Dutch was the language), in a
// form and in a menu of its, find their English originals when the language
// changes back, also when code set them again after the form first
// translated them.
TEST_F(FormTranslationTest, TextsSetTranslatedFindTheirOriginalsAgain) {
  // Dutch is set before any widget exists, so Tr already returns the Dutch texts and the widgets
  // do not receive the English ones.
  TLocalization::SetCurrentLanguage("nl");
  TVELLForm form(nullptr, "TranslatedForm");
  auto* button = new QPushButton(Tr("&Open"), &form);
  auto* menu = new QMenu(&form);
  QAction* entry = menu->addAction(Tr("Find files"));
  // The label is empty when the form is shown and gets its Dutch text afterwards. This covers
  // texts that arrive after the form's first pass over its controls.
  auto* label = new QLabel(&form);
  form.show();
  label->setText(Tr("Search in:"));
  EXPECT_EQ(button->text(), QStringLiteral("&Openen"));

  TLocalization::SetCurrentLanguage("en");
  EXPECT_EQ(button->text(), QStringLiteral("&Open"));
  EXPECT_EQ(entry->text(), QStringLiteral("Find files"));
  EXPECT_EQ(label->text(), QStringLiteral("Search in:"));
  // Switching to Dutch once more shows that the recovered originals work as keys for a further
  // translation.
  TLocalization::SetCurrentLanguage("nl");
  EXPECT_EQ(entry->text(), QStringLiteral("Bestanden zoeken"));
  EXPECT_EQ(label->text(), QStringLiteral("Zoeken in:"));
}

TEST_F(FormTranslationTest, ASubscriptionRunsOnEveryChangeUntilItEnds) {
  int runs = 0;
  // The subscription lasts as long as this object. Its callback refers to the local counter, so it
  // must not outlive the test.
  auto subscription = std::make_unique<TLanguageChangeSubscription>([&] { ++runs; });
  TLocalization::SetCurrentLanguage("nl");
  TLocalization::SetCurrentLanguage("nl"); // no change
  TLocalization::SetCurrentLanguage("en");
  // English to Dutch and Dutch to English count; setting Dutch a second time does not, since the
  // language stays the same.
  EXPECT_EQ(runs, 2);
  subscription.reset();
  TLocalization::SetCurrentLanguage("nl");
  EXPECT_EQ(runs, 2);
}

// --- Behaviour -------------------------------------------------------------------

TEST(FormTest, AfterTheSessionAskedTheCloseQueryIsNotAskedAgain) {
  TVELLForm form(nullptr, "SessionForm");
  form.SetPreserveFormSettings(false);
  int asked = 0;
  bool answer = true;
  // The handler returns true to let the form close. It captures by reference, so the test can
  // change the answer between the two rounds.
  form.OnCloseQuery = [&](TVELLForm&) {
    ++asked;
    return answer;
  };
  form.show();
  // The question is put here, and its answer is kept for EndSession. Asking in both steps would
  // show the user the same prompt twice.
  form.QueryEndSession();
  EXPECT_EQ(asked, 1);
  form.EndSession(true); // the session ends: the form closes on the recorded answer
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(form.isVisible());

  form.show();
  answer = false;
  form.QueryEndSession();
  form.EndSession(false); // cancelled: the next close asks again
  // The cancelled session must discard the recorded answer. The handler has then run once in the
  // first round, once in the second QueryEndSession and once in this close(), which makes three;
  // its false keeps the form open.
  EXPECT_FALSE(form.close());
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(form.isVisible());
  answer = true;
}

TEST(FormTest, ShowModalReturnsTheModalResultAndCancelWhenClosed) {
  TVELLForm form(nullptr, "ModalForm");
  form.SetPreserveFormSettings(false);
  // ShowModal blocks, so the result has to come from within its event loop. A timer of 0 ms fires
  // as soon as that loop runs.
  QTimer::singleShot(0, &form, [&] { form.SetModalResult(mrYes); });
  EXPECT_EQ(form.ShowModal(), mrYes);
  EXPECT_FALSE(form.isVisible());
  // The same form is run again and closed without a result. It must report mrCancel, not the mrYes
  // left from the first run.
  QTimer::singleShot(0, &form, [&] { form.close(); });
  EXPECT_EQ(form.ShowModal(), mrCancel);
}

TEST(FormTest, TheMouseBackButtonActsLikeAltLeft) {
  TVELLForm form(nullptr, "NavigationForm");
  form.SetPreserveFormSettings(false);
  // The form has no special handler for going back; the button has to reach whatever action
  // carries the Alt+Left shortcut.
  auto* back = new QAction(&form);
  back->setShortcut(QKeySequence(Qt::AltModifier | Qt::Key_Left));
  form.addAction(back);
  int wentBack = 0;
  QObject::connect(back, &QAction::triggered, [&] { ++wentBack; });
  form.show();
  // Only a press is sent, without a release, so the action must already fire when the button goes
  // down.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::BackButton,
                    Qt::BackButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&form, &press);
  EXPECT_EQ(wentBack, 1);
}

/// One turn of the wheel (pDelta in eighths of a degree) over pTarget, as
/// the window system delivers it: to the widget under the pointer, passed
/// on to its parents while none takes it.
void TurnWheel(QWidget* pTarget, int pDelta) {
  // A usual notch of the wheel is 120, that is 15 degrees. Negative values scroll down, so a
  // scroll bar's value rises.
  const QPointF local(5, 5);
  QWheelEvent wheel(local, pTarget->mapToGlobal(local), QPoint(), QPoint(0, pDelta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // Only the window system's own events travel up to the parents (and
  // sendEvent would mark it as the program's own again).
  QSpontaneKeyEvent::setSpontaneous(&wheel);
  QApplication::instance()->notify(pTarget, &wheel);
}

TEST(FormTest, TheWheelScrollsTheControlUnderThePointerAndMovesAScrollBoxBy20Pixels) {
  // The dpi is fixed so that the expected step in pixels does not depend on the screen of the
  // machine.
  TDpiScope dpi(96);
  TVELLForm form(nullptr, "WheelForm");
  form.SetPreserveFormSettings(false);
  auto* layout = new QVBoxLayout(&form);
  // This field holds the focus throughout, which separates scrolling by pointer from scrolling by
  // focus.
  auto* focused = new QLineEdit(&form);
  layout->addWidget(focused);
  auto* list = new QListWidget(&form);
  for (int i = 0; i < 200; ++i)
    list->addItem(QString::number(i));
  layout->addWidget(list);
  auto* box = new QScrollArea(&form);
  auto* page = new QWidget();
  page->setFixedSize(150, 2000);
  // The panel covers the page and does not scroll itself, so the event has to travel up from it to
  // the scroll box.
  auto* panel = new QWidget(page);
  panel->setGeometry(0, 0, 150, 2000);
  box->setWidget(page);
  layout->addWidget(box);
  form.resize(300, 500);
  form.show();
  QApplication::setActiveWindow(&form);
  focused->setFocus();
  // The scroll range stays 0 until the layout has run. A wheel turn before that would move nothing
  // and fail the checks below.
  ASSERT_TRUE(PumpUntil([&] {
    return form.isActiveWindow() && focused->hasFocus() && box->verticalScrollBar()->maximum() > 0;
  }));

  // In an item view the viewport, not the list itself, is the widget under the pointer.
  TurnWheel(list->viewport(), -120);
  EXPECT_GT(list->verticalScrollBar()->value(), 0) << "the list under the pointer scrolls";
  EXPECT_EQ(box->verticalScrollBar()->value(), 0);
  EXPECT_TRUE(focused->hasFocus());

  TurnWheel(panel, -120);
  EXPECT_EQ(box->verticalScrollBar()->value(), 20);
  // The size of the turn does not count: -240 is two notches, yet the box moves from 20 to 40 and
  // not to 60.
  TurnWheel(panel, -240); // one message, one step
  EXPECT_EQ(box->verticalScrollBar()->value(), 40);
  TurnWheel(panel, 120);
  EXPECT_EQ(box->verticalScrollBar()->value(), 20);
}

TEST(FormTest, HintsOfTheFormStayThirtySecondsUnlessAControlChoseItsOwnTime) {
  TVELLForm form(nullptr, "HintForm");
  form.SetPreserveFormSettings(false);
  auto* layout = new QVBoxLayout(&form);
  auto* plain = new QPushButton("Plain", &form);
  plain->setToolTip("A hint");
  auto* own = new QPushButton("Own", &form);
  own->setToolTip("Another hint");
  // A time set in code, in milliseconds, marks the control as having chosen for itself.
  own->setToolTipDuration(2000);
  layout->addWidget(plain);
  layout->addWidget(own);
  // A window without a form above it, to show that the longer time is not forced on other widgets.
  QWidget elsewhere;
  elsewhere.setToolTip("Not a form of the program");
  form.show();
  for (QWidget* control : {static_cast<QWidget*>(plain), static_cast<QWidget*>(own), &elsewhere}) {
    // The event is sent directly, so the test need not hover and wait for the hint to appear.
    QHelpEvent hint(QEvent::ToolTip, QPoint(2, 2), control->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(control, &hint);
  }
  // The form fills in the time when the hint is asked for. Qt's default is -1, which the foreign
  // widget still has below.
  EXPECT_EQ(plain->toolTipDuration(), 30000);
  EXPECT_EQ(own->toolTipDuration(), 2000);
  EXPECT_EQ(elsewhere.toolTipDuration(), -1);
  // The last hint is hidden so that it does not stay on the screen into later tests.
  QToolTip::hideText();
}

// Alt with a letter that two buttons carry moves the focus between them in
// turn and presses neither.
TEST(FormTest, ASharedAcceleratorMovesTheFocusThroughItsControlsInTurn) {
  TVELLForm form(nullptr, "AcceleratorForm");
  form.SetPreserveFormSettings(false);
  auto* layout = new QVBoxLayout(&form);
  auto* edit = new QLineEdit(&form);
  // Both captions claim Alt+S. With a single claimant the key would click the button; shared, it
  // may only move the focus.
  auto* save = new QPushButton("&Save", &form);
  auto* search = new QPushButton("&Search", &form);
  layout->addWidget(edit);
  layout->addWidget(save);
  layout->addWidget(search);
  int pressed = 0;
  for (QPushButton* button : {save, search})
    QObject::connect(button, &QPushButton::clicked, [&] { ++pressed; });
  form.show();
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(PumpUntil([&] { return form.isActiveWindow(); }));
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_S, Qt::AltModifier);
  QWidget* first = QApplication::focusWidget();
  // Which of the two comes first is left open. The test asks just for a change on the second press
  // and a return to the first on the third.
  ASSERT_TRUE(first == save || first == search);
  QTest::keyClick(first, Qt::Key_S, Qt::AltModifier);
  QWidget* second = QApplication::focusWidget();
  EXPECT_TRUE((second == save || second == search) && second != first);
  QTest::keyClick(second, Qt::Key_S, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), first);
  EXPECT_EQ(pressed, 0);
}

/// A form that counts the openings of its settings file.
class TConfigCountingForm : public TVELLForm {
public:
  using TVELLForm::TVELLForm;
  // Replaces the real action with a counter, so that the shortcut can be tested without a settings
  // file being opened.
  void OpenConfigFile() override { ++fOpened; }
  int fOpened = 0;
};

/// A letter with Ctrl held as the X server types it: its control character
/// as the text (QTest would give the bare letter, which a field takes).
void ControlLetter(QWidget* pTarget, Qt::Key pKey, Qt::KeyboardModifiers pModifiers) {
  // Maps A to 1, B to 2 and so on: C becomes 3 and L becomes 12. It holds for the keys A to Z
  // alone.
  const QString text(QChar(static_cast<char16_t>(pKey - Qt::Key_A + 1)));
  QTest::sendKeyEvent(QTest::Click, pTarget, pKey, text, pModifiers | Qt::ControlModifier);
}

TEST(FormTest, TheGlobalShortcutsOpenTheSettingsTheSupportPageAndCopyTheLanguage) {
  std::vector<std::string> opened;
  // Addresses are recorded instead of opened. The function refers to the local list, so it must be
  // taken out again before the test ends.
  TDialog::SetUrlOpener([&](const std::string& pUrl) {
    opened.push_back(pUrl);
    return true;
  });
  TConfigCountingForm form(nullptr, "ShortcutForm");
  form.SetPreserveFormSettings(false);
  auto* edit = new QLineEdit(&form);
  form.show();
  QApplication::setActiveWindow(&form);
  edit->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return form.isActiveWindow() && edit->hasFocus(); }));
  // A known text first; otherwise a language code left on the clipboard could let the check pass
  // without the shortcut working.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));

  // The keys go to the edit field, so the shortcuts have to work while a child of the form has the
  // focus.
  ControlLetter(edit, Qt::Key_C, Qt::AltModifier);
  EXPECT_EQ(form.fOpened, 1);
  QTest::keyClick(edit, Qt::Key_F12, Qt::AltModifier);
  EXPECT_EQ(opened, std::vector<std::string>{ProductInfo().KnowledgeBasePage()});
  ControlLetter(edit, Qt::Key_L, Qt::ShiftModifier | Qt::AltModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            TLocalization::GetCurrentLanguage());
  EXPECT_TRUE(edit->text().isEmpty()) << "no shortcut typed into the field";
  TDialog::SetUrlOpener({});
}

TEST(FormTest, CtrlShiftAltDTogglesTheDebugLogAndTheCaptionSaysSo) {
  // The debug switch belongs to the process. Its state is saved, forced off for a known start, and
  // put back at the end.
  const bool wasActive = TDebug::IsActive();
  TDebug::SetActive(false);
  TVELLForm form(nullptr, "DebugForm");
  form.SetPreserveFormSettings(false);
  form.setWindowTitle("Norvane");
  form.show();
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(PumpUntil([&] { return form.isActiveWindow(); }));
  const auto keys = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier;
  QTest::keyClick(&form, Qt::Key_D, keys);
  EXPECT_TRUE(TDebug::IsActive());
  // The mark is appended to the caption and removed by the second press, which must leave the
  // title exactly as it was.
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Norvane - DEBUG MODE"));
  QTest::keyClick(&form, Qt::Key_D, keys);
  EXPECT_FALSE(TDebug::IsActive());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Norvane"));
  TDebug::SetActive(wasActive);
}

TEST(FormTest, WithoutUserInterfaceNoFormAppears) {
  TVELLCommonGlobalOptions::NoGUIMode();
  TProcessState::SetNoGui(true);
  TVELLForm form(nullptr, "HiddenForm");
  form.show();
  // The flag is process-wide and would keep the forms of later tests hidden, so it is cleared
  // right after show().
  TProcessState::SetNoGui(false);
  EXPECT_FALSE(form.isVisible());
}

TEST(FormTest, TheCaptionWithoutTextIsTheProductTitle) {
  TVELLForm form(nullptr, "CaptionForm");
  // An empty caption is replaced by the product name with its edition, so the window does not go
  // without a title.
  form.SetCaptionText("");
  EXPECT_EQ(form.windowTitle().toStdString(),
            ProductInfo().ProductName({TAdditionalProductInfo::piEdition}));
  form.SetCaptionText("Rename");
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Rename"));
}

TEST(FormHelpTest, TheLocalHelpOfTheLanguageComesFirstThenEnglishThenTheManual) {
  char folder[] = "/tmp/norvane-help-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string root = folder;
  // No help and no manual address: nothing to open.
  EXPECT_EQ(HelpAddressFor(root, "de", 12), "");
  {
    // The web addresses exist for this block alone. Without any local help, the manual page is
    // used with the context number as its query.
    test::TWebAddressesScope addresses;
    EXPECT_EQ(HelpAddressFor(root, "de", 12), ProductInfo().HelpPage({}) + "?contextid=12");
  }
  // Installed: the data folder beside the program's.
  std::filesystem::create_directories(root + "/bin");
  // For a program in "bin" the help is looked up in "../share/norvane". German is missing there,
  // so English is taken, and the context 0 adds no query.
  std::filesystem::create_directories(root + "/share/norvane/HELP_EN");
  std::ofstream(root + "/share/norvane/HELP_EN/index.html") << "<html></html>";
  EXPECT_EQ(HelpAddressFor(root + "/bin", "de", 0),
            "file://" + root + "/share/norvane/HELP_EN/index.html");
  std::filesystem::create_directories(root + "/HELP_EN");
  std::ofstream(root + "/HELP_EN/index.html") << "<html></html>";
  EXPECT_EQ(HelpAddressFor(root, "de", 0), "file://" + root + "/HELP_EN/index.html");
  std::filesystem::create_directories(root + "/HELP_DE");
  std::ofstream(root + "/HELP_DE/index.html") << "<html></html>";
  // The region is dropped, so "de-AT" finds HELP_DE, which now wins over the English folder that
  // is still there.
  EXPECT_EQ(HelpAddressFor(root, "de-AT", 7), "file://" + root + "/HELP_DE/index.html?contextid=7");
  std::filesystem::remove_all(root);
}

TEST(AutoHideFormTest, EscapeClosesWithCancelAndFocusElsewhereCloses) {
  TVELLForm owner(nullptr, "PopupOwner");
  owner.SetPreserveFormSettings(false);
  auto* outside = new QLineEdit(&owner);
  auto* other = new QLineEdit(&owner);
  owner.show();
  TVellAutoHideForm popup(&owner, "Popup");
  popup.resize(200, 120);
  // The controls in this list lie outside the pop-up but may take the focus without closing it.
  popup.FocussableControls().push_back(outside);
  EXPECT_EQ(popup.ContainingForm(), &owner);

  popup.show();
  QTest::keyClick(&popup, Qt::Key_Escape);
  EXPECT_FALSE(popup.isVisible());
  EXPECT_EQ(popup.ModalResult(), mrCancel);

  popup.show();
  QApplication::setActiveWindow(&owner);
  outside->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return outside->hasFocus(); }));
  // The check is called directly, so the test does not depend on when the pop-up would run it by
  // itself.
  popup.AutoHideCheck();
  EXPECT_TRUE(popup.isVisible()); // the focus is on a control the pop-up may share
  // This field is in the same owner but not in the list, so focusing it counts as leaving the
  // pop-up.
  other->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return other->hasFocus(); }));
  popup.AutoHideCheck();
  EXPECT_FALSE(popup.isVisible());
}

} // namespace
} // namespace norvane
