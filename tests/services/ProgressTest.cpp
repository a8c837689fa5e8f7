#include "services/Progress.h"

#include "foundation/Exceptions.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace norvane {
namespace {

// A dialog of the user interface as the factory builds it, recording what
// it was given.
class TRecordingDialog : public TDummyProgressControl, public IVellProgressTexts {
public:
  void SetLine(int pLine, std::string_view pText) override {
    Lines.emplace_back(std::to_string(pLine) + ":" + std::string(pText));
  }
  void SetFooter(std::string_view pText) override { Footer = pText; }
  std::vector<std::string> Lines;
  std::string Footer;
};

class ProgressTest : public ::testing::Test {
protected:
  void SetUp() override { fNoGui = TProcessState::NoGui(); }
  void TearDown() override {
    SetProgressDialogFactory(nullptr);
    TProcessState::SetNoGui(fNoGui);
  }
  void InstallFactory() {
    SetProgressDialogFactory(
        [this](TProgressOptions pOptions, int pInterval, std::string_view pUnit, void*) {
          fOptions = pOptions;
          fInterval = pInterval;
          fUnit = pUnit;
          fDialog = std::make_shared<TRecordingDialog>();
          return fDialog;
        });
  }
  bool fNoGui = false;
  TProgressOptions fOptions = 0;
  int fInterval = 0;
  std::string fUnit;
  std::shared_ptr<TRecordingDialog> fDialog;
};

TEST_F(ProgressTest, WithoutUserInterfaceEveryControlIsTheNullControl) {
  TProcessState::SetNoGui(true);
  InstallFactory();
  for (const auto& control :
       {CreateProgressControl(), CreateProgressControl(kProgressModal, "files"),
        CreateProgressControl(kDefaultProgressOptions,
                              TProgressDialogStrings::Create("c", "u", "l", "n", "f"))}) {
    auto dummy = std::dynamic_pointer_cast<TDummyProgressControl>(control);
    ASSERT_TRUE(dummy);
    control->SetPosition(7);
    control->Cancel();
    control->Show(); // position 0, cancel flag cleared
    EXPECT_FALSE(control->IsCancellationRequested());
    control->StepIt(5);
    control->StepIt(5);
    EXPECT_EQ(dummy->GetPosition(), 10);
    control->StepIt();
    dummy->StepBy(2);
    EXPECT_EQ(dummy->GetPosition(), 13);
    control->Cancel();
    EXPECT_TRUE(control->IsCancellationRequested());
    EXPECT_TRUE(dummy->IsCancelled());
    control->SetMarquee(true);
    EXPECT_FALSE(control->GetMarquee());
  }
  EXPECT_FALSE(fDialog) << "the dialog factory is never asked";
}

TEST_F(ProgressTest, WithUserInterfaceTheDialogGetsNativeFlagsIntervalAndTexts) {
  TProcessState::SetNoGui(false);
  InstallFactory();
  auto control = CreateProgressControl(
      0xFFFF, TProgressDialogStrings::Create("Copying", "from a", "", "files", "foot"));
  ASSERT_EQ(control, fDialog);
  EXPECT_EQ(fOptions, 0xC7FF) << "the program's own bits 11 to 13 are removed";
  EXPECT_EQ(fInterval, 1000);
  EXPECT_EQ(fUnit, "files");
  EXPECT_EQ(control->GetCaption(), "Copying");
  EXPECT_EQ(fDialog->Lines, std::vector<std::string>{"1:from a"}) << "an empty line is not set";
  EXPECT_EQ(fDialog->Footer, "foot");
  CreateProgressControl();
  EXPECT_EQ(fOptions, kDefaultProgressOptions);
  EXPECT_EQ(kDefaultProgressOptions, 10);
  EXPECT_EQ(ProgressFlagsToNative(kDefaultProgressOptions | 0x3800), kDefaultProgressOptions);
}

TEST_F(ProgressTest, WithoutAnInstalledDialogTheNullControlIsUsed) {
  TProcessState::SetNoGui(false);
  EXPECT_TRUE(std::dynamic_pointer_cast<TDummyProgressControl>(CreateProgressControl()));
}

TEST_F(ProgressTest, NullControlCountsStepsOfManyThreads) {
  TDummyProgressControl control;
  control.SetMax(4000);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 4; ++thread)
    threads.emplace_back([&] {
      for (int step = 0; step < 1000; ++step) {
        control.StepIt(1);
        control.SetCaption("busy");
        (void)control.GetCaption();
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(control.GetPosition(), 4000);
  EXPECT_EQ(control.GetMax(), 4000);
}

} // namespace
} // namespace norvane
