// The hooks of the core folders reach the user interface once
// RegisterUiServices ran: the error dialog, the progress factory, the
// elevation question, the damaged-settings notice, the fonts, the keyboard
// and the pixels per inch of a control.
#include "ui/UiServices.h"

#include "UiTestSupport.h"
#include "foundation/Exceptions.h"
#include "foundation/SysUtils.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "services/GlobalContainer.h"
#include "services/Progress.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/GlobalOptionsCommon.h"
#include "settings/Rtti.h"
#include "settings/SerializableObjects.h"
#include "ui/Dialogs.h"
#include "ui/Form.h"
#include "ui/ProgressDialog.h"
#include "ui/Style.h"

#include <QCommandLinkButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace norvane {
namespace {

using test::FindButton;
using test::PumpUntil;
using test::WhenModalShows;

// Registers the hooks before each test and takes them back after it, because they live outside the
// fixture and would otherwise leak into the other tests of this executable. The tests then enter
// through the core's own functions and watch what the user interface does. Calls that open a modal
// dialog block, so their handler is armed first with WhenModalShows and runs inside the dialog's
// loop.
class UiServicesTest : public testing::Test {
protected:
  void SetUp() override { RegisterUiServices(TVellGlobalContainer::Global()); }
  void TearDown() override { UnregisterUiServices(); }
};

// Finds the label by its object name. A dialog without one gives an empty string, so the caller's
// comparison fails instead of a null pointer being read.
QString TextOf(QWidget* pDialog) {
  auto* label = pDialog->findChild<QLabel*>(QStringLiteral("TextLabel"));
  return label ? label->text() : QString();
}

TEST_F(UiServicesTest, TheErrorDialogOfTheCoreShowsTheExceptionAndTheAdditionalText) {
  ASSERT_NE(GetErrorDialog(), nullptr);
  QString shown;
  WhenModalShows([&](QWidget* pDialog) {
    // The text is copied before the click, since the click ends the dialog and ShowError then
    // returns.
    shown = TextOf(pDialog);
    FindButton(pDialog, QStringLiteral("Button8"))->click();
  });
  const int result =
      GetErrorDialog()->ShowError(EInvalidOperation("The volume is locked."), "Copy failed", false);
  // The additional text comes first, then the exception's message on a line of its own.
  EXPECT_EQ(shown, QStringLiteral("Copy failed\nThe volume is locked."));
  EXPECT_EQ(result, static_cast<int>(TVellDialogResult::drClose));
}

TEST_F(UiServicesTest, ProgressControlsAreTheProgressDialog) {
  TVELLCommonGlobalOptions::NoGUIMode();
  auto control = CreateProgressControl(kDefaultProgressOptions, "Files");
  // The factory returns the general control type, so the cast is what tells the real dialog from
  // the dummy.
  auto dialog = std::dynamic_pointer_cast<TWinProgressDialog>(control);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->ItemUnit(), "Files");
  EXPECT_EQ(dialog->Delay(), 1000u);
  // TearDown calls this a second time, so unregistering has to stay harmless when nothing is
  // registered.
  UnregisterUiServices();
  EXPECT_NE(std::dynamic_pointer_cast<TDummyProgressControl>(CreateProgressControl()), nullptr);
}

TEST_F(UiServicesTest, TheElevationQuestionIsATaskDialogWithCommandLinks) {
  TTaskDialogRequest request;
  request.Title = "Norvane";
  request.MainText = "Norvane could not start with administrator rights.";
  request.Content = "Without them the index is read from the folders.";
  request.Buttons = {{cStartAsAdminContinue, "&Continue", "Go on without the rights"},
                     {cStartAsAdminNever, "&Never ask again", "Always start normally"}};
  request.DefaultButton = cStartAsAdminContinue;
  QString note;
  WhenModalShows([&](QWidget* pDialog) {
    // A command link's object name is "CustomButton" followed by the answer's number from the
    // request, and that same number is what the call returns.
    auto* never = pDialog->findChild<QCommandLinkButton*>(
        QStringLiteral("CustomButton%1").arg(cStartAsAdminNever));
    ASSERT_NE(never, nullptr);
    note = never->description();
    never->click();
  });
  EXPECT_EQ(ShowTaskDialogRequest(request), cStartAsAdminNever);
  EXPECT_EQ(note, QStringLiteral("Always start normally"));
  // Closed without a button: the default answer.
  WhenModalShows([](QWidget* pDialog) { qobject_cast<QDialog*>(pDialog)->reject(); });
  EXPECT_EQ(ShowTaskDialogRequest(request), cStartAsAdminContinue);
}

TEST_F(UiServicesTest, ADamagedSettingsFileIsReportedWithItsName) {
  if (TVellGlobalOptions::Instance())
    GTEST_SKIP() << "a settings object is the process's instance";
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char folder[] = "/tmp/norvane-damaged-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/Settings.xml";
  // The temporary stream closes at the end of the statement, so the broken XML is on disk before
  // the options read it.
  std::ofstream(file) << "<GlobalOptions><Unclosed";
  TRegistry::SetStoreFolders(std::string(folder) + "/user", std::string(folder) + "/machine");
  RegisterSettingsClasses();
  QString shown;
  WhenModalShows([&](QWidget* pDialog) {
    shown = TextOf(pDialog);
    FindButton(pDialog, QStringLiteral("Button1"))->click();
  });
  {
    // Making the options reads the file and raises the notice, which the handler above answers.
    // The block lets go of them before the store folders change and the directory is removed.
    auto options = TVellGlobalOptions::New<TVELLDiskSpaceGlobalOptions>(
        TGlobalOptionsConfig::Create(file, TSaveBeforeDestroy::sbdNever, 0, true));
  }
  TRegistry::SetStoreFolders({}, {});
  std::filesystem::remove_all(folder);
  EXPECT_TRUE(shown.contains(QString::fromStdString(file))) << shown.toStdString();
}

TEST_F(UiServicesTest, FontsAndKeysComeFromTheDesktop) {
  EXPECT_EQ(TSystem::GetDefaultFontName(), QApplication::font().family().toStdString());
  EXPECT_TRUE(TSystem::GetFallbackFontName("ja").size() > 0);
  QLineEdit edit;
  edit.show();
  QApplication::setActiveWindow(&edit);
  edit.setFocus();
  // Focus arrives through the event loop, and the strokes below need the field to have it.
  ASSERT_TRUE(PumpUntil([&] { return edit.hasFocus(); }));
  // The key code names the key, not the letter's case: 'N' with Shift types "N", 'V' without it
  // types "v", which gives "Nv".
  TKeyboard::SendKeyStroke('N', {TShiftFlag::ssShift}, false);
  TKeyboard::SendKeyStroke('V', {}, false);
  ASSERT_TRUE(PumpUntil([&] { return edit.text().size() == 2; }));
  EXPECT_EQ(edit.text(), QStringLiteral("Nv"));
  // Shift was only part of the first stroke and must not stay down afterwards.
  EXPECT_FALSE(TKeyboard::ShiftKeyDown());
  EXPECT_EQ(QtKeyOfVirtualKey(0x70), Qt::Key_F1);
  EXPECT_EQ(QtKeyOfVirtualKey(0x2E), Qt::Key_Delete);
  // A code with no Qt key gives 0.
  EXPECT_EQ(QtKeyOfVirtualKey(0xFF), 0);
}

/// A form that the settings know as an object with a width.
class TSizedForm : public TVELLForm, public IRttiObject {
public:
  static const TClassInfo& StaticClassInfo() {
    // Built once, on the first call; later calls return the same object.
    static const TClassInfo info = TClassBuilder<TSizedForm>("TSizedForm", nullptr)
                                       .Field("Width", &TSizedForm::fWidth)
                                       .Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  int32_t fWidth = 300;
};

TEST_F(UiServicesTest, AFormTellsTheSettingsItsPixelsPerInch) {
  TSizedForm form;
  // A forced value makes the result independent of the screen the test runs on.
  SetLogicalDpiForTesting(144);
  EXPECT_EQ(GetControlPixelsPerInch(form), 144);
  // Zero ends the forcing, which would otherwise outlast this test.
  SetLogicalDpiForTesting(0);
  EXPECT_EQ(GetControlPixelsPerInch(form), LogicalDpi(&form));
  TCheckForUpdateOptions notAControl;
  // An object that is no control gives no value rather than a default, so the caller can tell the
  // two apart.
  EXPECT_EQ(GetControlPixelsPerInch(notAControl), std::nullopt);
}

} // namespace
} // namespace norvane
