// The hotkey chooser: it shows the stored combination, grabs the one the
// user applies, refuses a combination that another program holds while
// staying open, lets an empty one only release the hotkey, and grabs the
// stored one again when closed without Apply.
#include "app/HotkeyDialog.h"

#include "app/MainFormHotkey.h"
#include "settings/Options.h"
#include "tests/support/PrivateConfigHome.h"

#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

namespace norvane {
namespace {

// The round trip runs from the stored 16-bit value to a key sequence and back, so the two
// conversions must be changed together. A value that came back different would make the dialog
// store another shortcut than the one it showed.
TEST(KeySequenceToShortCut, IsTheInverseOfTheStoredForm) {
  for (uint16_t shortCut : {0x6055, 0x4055, 0x8070, 0xC031, 0x2020, 0x402E, 0x6087})
    EXPECT_EQ(KeySequenceToShortCut(ShortCutToKeySequence(shortCut)), shortCut) << shortCut;
  EXPECT_EQ(KeySequenceToShortCut(QKeySequence()), 0);
  // Ctrl+Escape gives 0, the same number as the empty sequence. The number alone therefore can't
  // tell "no hotkey" from "not possible as a hotkey", yet the dialog accepts the first and refuses
  // the second.
  EXPECT_EQ(KeySequenceToShortCut(QKeySequence(Qt::CTRL | Qt::Key_Escape)), 0);
}

// Shows the real dialog over private settings, with callbacks in place of the system's hotkey
// service. A test fills fTaken to make a combination unavailable and reads fRegistered and
// fUnregistered to see what the dialog asked for.
class HotkeyDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    fConfig.emplace("norvane-hotkey");
    fOptions = TVellGlobalOptions::New<TGlobalOptions>();
    fOptions->SetActivateShortcut(0x6055); // Ctrl+Shift+U
    fDialog = std::make_unique<TChooseHotkeyForm>(
        nullptr, *fOptions,
        THotkeyServices{.Register =
                            [this](uint16_t pShortCut) {
                              // The attempt is recorded before the answer is worked out, so
                              // refused combinations appear in fRegistered too.
                              fRegistered.push_back(pShortCut);
                              return !fTaken.count(pShortCut);
                            },
                        .Unregister = [this] { ++fUnregistered; },
                        .Available = [] { return true; }});
    fDialog->show();
  }
  void TearDown() override {
    // The dialog goes first because it was built on a reference to the settings object.
    fDialog.reset();
    fOptions.reset();
    fConfig.reset();
  }

  std::optional<test::TPrivateConfigHome> fConfig;
  std::shared_ptr<TGlobalOptions> fOptions;
  std::unique_ptr<TChooseHotkeyForm> fDialog;
  std::vector<uint16_t> fRegistered;
  std::set<uint16_t> fTaken;
  int fUnregistered = 0;
};

TEST_F(HotkeyDialogTest, ShowsTheStoredCombinationAndReleasesItWhileOpen) {
  EXPECT_EQ(fDialog->windowTitle().toStdString(), "Norvane hotkey");
  EXPECT_EQ(fDialog->OKButton()->text().toStdString(), "Apply");
  EXPECT_EQ(KeySequenceToShortCut(fDialog->HotkeyEdit()->keySequence()), 0x6055);
  // The one release has already happened by the time the dialog is shown.
  EXPECT_EQ(fUnregistered, 1);
  EXPECT_TRUE(fRegistered.empty());
}

TEST_F(HotkeyDialogTest, ATakenCombinationIsRefusedInTheDialog) {
  fTaken = {0xC04B};
  fDialog->HotkeyEdit()->setKeySequence(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K));
  EXPECT_FALSE(fDialog->Apply());
  EXPECT_TRUE(fDialog->isVisible());
  EXPECT_FALSE(fDialog->ErrorLabel()->isHidden());
  EXPECT_NE(fDialog->ErrorLabel()->text().toStdString().find("used by another program"),
            std::string::npos);
  EXPECT_EQ(fOptions->GetActivateShortcut(), 0x6055);

  // Another combination goes through, with the OK button.
  fDialog->HotkeyEdit()->setKeySequence(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_J));
  QTest::mouseClick(fDialog->OKButton(), Qt::LeftButton);
  EXPECT_FALSE(fDialog->isVisible());
  EXPECT_EQ(fOptions->GetActivateShortcut(), 0xC04A);
  // Both attempts are there in order: the refused Ctrl+Alt+K (0xC04B), then the accepted
  // Ctrl+Alt+J (0xC04A).
  EXPECT_EQ(fRegistered, (std::vector<uint16_t>{0xC04B, 0xC04A}));
}

TEST_F(HotkeyDialogTest, AnEmptyCombinationOnlyReleasesTheHotkey) {
  fDialog->HotkeyEdit()->setKeySequence(QKeySequence());
  EXPECT_TRUE(fDialog->Apply());
  EXPECT_EQ(fOptions->GetActivateShortcut(), 0);
  EXPECT_TRUE(fRegistered.empty()) << "nothing may be grabbed for an empty shortcut";
  // One release comes from opening the dialog and the second from Apply.
  EXPECT_EQ(fUnregistered, 2);
}

TEST_F(HotkeyDialogTest, AKeyThatCannotBeAHotkeyIsRefused) {
  fDialog->HotkeyEdit()->setKeySequence(QKeySequence(Qt::CTRL | Qt::Key_Escape));
  EXPECT_FALSE(fDialog->Apply());
  EXPECT_TRUE(fDialog->isVisible());
  // The refusal comes before any attempt to grab, unlike a taken combination, which is refused by
  // the registration itself.
  EXPECT_TRUE(fRegistered.empty());
  EXPECT_EQ(fOptions->GetActivateShortcut(), 0x6055);
}

TEST_F(HotkeyDialogTest, EnterApplies) {
  fDialog->HotkeyEdit()->setKeySequence(QKeySequence(Qt::ALT | Qt::Key_F1));
  QTest::keyClick(fDialog->HotkeyEdit(), Qt::Key_Return);
  EXPECT_FALSE(fDialog->isVisible());
  EXPECT_EQ(fOptions->GetActivateShortcut(), 0x8070);
}

TEST_F(HotkeyDialogTest, ClosingWithoutApplyGrabsTheStoredCombinationAgain) {
  fDialog->HotkeyEdit()->setKeySequence(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_J));
  fDialog->close();
  EXPECT_EQ(fOptions->GetActivateShortcut(), 0x6055);
  // The combination typed but not applied leaves no trace: 0xC04A is neither stored nor tried.
  EXPECT_EQ(fRegistered, (std::vector<uint16_t>{0x6055}));
}

} // namespace
} // namespace norvane
