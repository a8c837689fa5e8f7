// The progress dialog under a fake clock: no window before the delay, none
// for work that is more than 80 % done by then, nested Show and Close, a
// user's cancel, the automatic lines and the caption, a pause while another
// modal window is open, and a worker that reports while the GUI thread
// runs its loop.
#include "ui/ProgressDialog.h"

#include "UiTestSupport.h"
#include "foundation/Product.h"
#include "foundation/StringUtils.h"
#include "ui/Dialogs.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace norvane {
namespace {

using test::FindButton;
using test::PumpUntil;
using test::WhenModalShows;

class ProgressDialogTest : public testing::Test {
protected:
  std::shared_ptr<TWinProgressDialog> Make(TProgressOptions pFlags = 0) {
    return TWinProgressDialog::Create(nullptr, pFlags, 1000, {}, [this] { return fNow.load(); });
  }
  void Advance(uint64_t pMs) { fNow.fetch_add(pMs); }
  std::atomic<uint64_t> fNow{100000};
};

TEST_F(ProgressDialogTest, WorkThatEndsWithinTheDelayNeverOpensAWindow) {
  auto progress = Make();
  progress->SetMax(10);
  progress->Show();
  for (int i = 0; i < 10; ++i) {
    Advance(99); // 990 ms in all
    progress->StepIt();
  }
  progress->Close();
  // The update thread looks too: it still sees no time passing.
  QCoreApplication::processEvents();
  EXPECT_EQ(progress->WindowsOpened(), 0);
  EXPECT_EQ(progress->Window(), nullptr);
}

struct TEightyCase {
  int64_t Max;
  int64_t Position;
  bool Opens;
};

class ProgressEightyTest : public ProgressDialogTest,
                           public testing::WithParamInterface<TEightyCase> {};

TEST_P(ProgressEightyTest, NearlyDoneWorkOpensNoWindowWhenTheDelayRunsOut) {
  const TEightyCase& c = GetParam();
  auto progress = Make();
  progress->SetMax(c.Max);
  progress->Show();
  progress->SetPosition(c.Position);
  Advance(1000);
  progress->StepIt(0);
  EXPECT_EQ(progress->Window() != nullptr, c.Opens);
  progress->Close();
  EXPECT_EQ(progress->Window(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressEightyTest,
                         testing::Values(TEightyCase{100, 81, false}, TEightyCase{100, 80, true},
                                         TEightyCase{0, 500, true}, // no maximum: always
                                         TEightyCase{100, 100, true}),
                         [](const testing::TestParamInfo<TEightyCase>& pInfo) {
                           return "Position" + std::to_string(pInfo.param.Position) + "Of" +
                                  std::to_string(pInfo.param.Max);
                         });

TEST_F(ProgressDialogTest, NestedUsersShareOneWindowUntilTheLastCloses) {
  auto progress = Make();
  progress->Show();
  progress->Show();
  Advance(1000);
  progress->StepIt();
  ASSERT_NE(progress->Window(), nullptr);
  progress->Close();
  EXPECT_NE(progress->Window(), nullptr);
  progress->Close();
  EXPECT_EQ(progress->Window(), nullptr);
  EXPECT_EQ(progress->WindowsOpened(), 1);
}

TEST_F(ProgressDialogTest, AClosedDialogOpensAgainAlsoAfterACloseTooMany) {
  auto progress = Make();
  progress->Show();
  Advance(1000);
  progress->StepIt();
  ASSERT_NE(progress->Window(), nullptr);
  progress->Close();
  progress->Close(); // one too many
  EXPECT_EQ(progress->Window(), nullptr);
  progress->Show();
  Advance(1000);
  progress->StepIt();
  EXPECT_NE(progress->Window(), nullptr) << "the next Show counts";
  progress->Close();
  EXPECT_EQ(progress->Window(), nullptr);
  EXPECT_EQ(progress->WindowsOpened(), 2);
}

TEST_F(ProgressDialogTest, AUsersCancelIsSeenAndClosesAtOnceWithTheOption) {
  auto progress = Make(kProgressCloseOnCancel);
  int cancels = 0;
  progress->OnCancel = [&](TWinProgressDialog&) { ++cancels; };
  progress->Show();
  progress->Show();
  Advance(1000);
  progress->StepIt();
  ASSERT_NE(progress->Window(), nullptr);
  FindButton(progress->Window(), QStringLiteral("CancelButton"))->click();
  // The update thread polls the button at its next refresh.
  Advance(500);
  progress->StepIt();
  ASSERT_TRUE(PumpUntil([&] { return progress->Window() == nullptr; }));
  EXPECT_TRUE(progress->IsCancellationRequested());
  EXPECT_EQ(cancels, 1);
}

// A long loop on the GUI thread (a list sort) steps the dialog; a click on
// Cancel among the events of a step counts at that step, also while the
// update thread may not poll yet (its refreshes are 200 ms apart).
TEST_F(ProgressDialogTest, AStepOnTheGuiThreadSeesACancelClickedAmongItsEvents) {
  auto progress = Make();
  progress->SetMax(10);
  progress->Show();
  Advance(1000);
  progress->StepIt(); // runs the events, opens the window
  ASSERT_NE(progress->Window(), nullptr);
  auto* bar = progress->Window()->findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  // Two refreshes of the update thread; the second one comes now for sure.
  progress->SetPosition(3);
  Advance(300);
  ASSERT_TRUE(PumpUntil([&] { return bar->value() == 300; }));
  Advance(300);
  progress->SetPosition(5);
  ASSERT_TRUE(PumpUntil([&] { return bar->value() == 500; }));

  FindButton(progress->Window(), QStringLiteral("CancelButton"))->click();
  Advance(200); // time for the step's events, none for the update thread's poll
  progress->StepIt(0);
  EXPECT_TRUE(progress->IsCancellationRequested());
  progress->Close();
}

// Work on a worker thread that reports nothing for a while (one large file
// copied) still sees a click on Cancel: it counts once the click's events
// ran, with no step and no change of the lines after it.
TEST_F(ProgressDialogTest, ACancelClickedWhileTheWorkReportsNothingCountsAtOnce) {
  auto progress = Make();
  int cancels = 0;
  progress->OnCancel = [&](TWinProgressDialog&) { ++cancels; };
  progress->SetMax(10);
  progress->Show();
  Advance(1000);
  std::thread worker([&] { progress->StepIt(); }); // a worker's only step
  const bool shown = PumpUntil([&] { return progress->Window() != nullptr; });
  worker.join(); // its step waited for the window
  ASSERT_TRUE(shown);
  // The large file's name, shown by a refresh of the update thread; then
  // nothing changes while it is copied, whatever the time.
  progress->SetLine(1, "large.bin");
  Advance(300);
  auto* line = progress->Window()->findChild<QLabel*>(QStringLiteral("Line1Label"));
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return line->text() == "large.bin"; }));
  FindButton(progress->Window(), QStringLiteral("CancelButton"))->click();
  Advance(1000);
  EXPECT_TRUE(PumpUntil([&] { return progress->IsCancellationRequested(); }));
  EXPECT_EQ(cancels, 1);
  progress->Close();
  EXPECT_EQ(progress->Window(), nullptr);
}

TEST_F(ProgressDialogTest, TheLinesThatCallersLeaveEmptyAreMadeUp) {
  auto progress = Make();
  progress->SetMax(1000);
  progress->Show();
  progress->SetPosition(250);
  const auto [line1, line2] = progress->AutomaticLines();
  EXPECT_EQ(line1, "Processing " + FormatWithThousands(1000) + " Items");
  EXPECT_EQ(line2, "Items left: 750");

  progress->SetMarquee(true);
  progress->SetItemUnit("Files");
  const auto [marquee1, marquee2] = progress->AutomaticLines();
  EXPECT_EQ(marquee1, "Processing");
  EXPECT_EQ(marquee2, "Files done: 250");

  progress->SetMarquee(false);
  progress->SetStatusCaption("Copying %pos% of %max% %unit%");
  EXPECT_EQ(progress->AutomaticLines().first,
            "Copying 250 of " + FormatWithThousands(1000) + " Files");
  progress->Close();
}

TEST_F(ProgressDialogTest, AWindowShowsTheLinesOfTheSteps) {
  auto progress = Make();
  progress->SetMax(4);
  progress->Show();
  Advance(1000);
  progress->StepIt(1, "Copying /home/anna/report.pdf", "", false);
  ASSERT_NE(progress->Window(), nullptr);
  EXPECT_EQ(progress->Window()->findChild<QLabel*>(QStringLiteral("Line1Label"))->text(),
            QStringLiteral("Copying /home/anna/report.pdf"));
  EXPECT_EQ(progress->Window()->findChild<QLabel*>(QStringLiteral("Line2Label"))->text(),
            QStringLiteral("Items left: 3"));
  progress->Close();
}

TEST_F(ProgressDialogTest, ACaptionGetsTheProductTitleUnlessItNamesIt) {
  auto progress = Make();
  const TProductInfo product = ProductInfo();
  progress->SetCaption("Exporting");
  EXPECT_EQ(progress->GetCaption(),
            "Exporting - " + product.ProductName({TAdditionalProductInfo::piVersion}));
  const std::string named = product.ProductName() + ": Exporting";
  progress->SetCaption(named);
  EXPECT_EQ(progress->GetCaption(), named);
}

TEST_F(ProgressDialogTest, AnotherModalWindowPausesTheDialogWhichResumesFromItsPosition) {
  auto progress = Make(kProgressModal);
  progress->SetMax(100);
  progress->Show();
  Advance(1000);
  progress->StepIt(30);
  ASSERT_NE(progress->Window(), nullptr);

  bool shownDuringDialog = true;
  WhenModalShows([&](QWidget* pDialog) {
    shownDuringDialog = progress->Window() != nullptr;
    FindButton(pDialog, QStringLiteral("Button1"))->click();
  });
  TDialog::Show("Disk almost full", TVellDialogType::dtWarning, {TVellDialogButton::dbOk},
                TVellDialogResult::drOk);
  EXPECT_FALSE(shownDuringDialog);
  EXPECT_EQ(progress->Window(), nullptr);

  // The next step starts again, with a fresh delay, where it paused.
  progress->StepIt(5);
  EXPECT_EQ(progress->Window(), nullptr);
  EXPECT_EQ(progress->GetPosition(), 35);
  Advance(1000);
  progress->StepIt(5);
  EXPECT_NE(progress->Window(), nullptr);
  EXPECT_EQ(progress->WindowsOpened(), 2);
  progress->Close();
}

TEST_F(ProgressDialogTest, AWorkerReportsWhileTheGuiThreadRunsItsLoop) {
  auto progress = Make();
  progress->SetMax(3);
  std::atomic<int> phase{0};
  std::thread worker([&] {
    progress->Show();
    progress->StepIt();
    phase = 1;
    while (phase.load() != 2)
      std::this_thread::yield();
    progress->StepIt();
    progress->Close();
    phase = 3;
  });
  ASSERT_TRUE(PumpUntil([&] { return phase.load() == 1; }));
  EXPECT_EQ(progress->Window(), nullptr);
  Advance(1000);
  // The update thread's show check opens the window through the GUI thread.
  ASSERT_TRUE(PumpUntil([&] { return progress->Window() != nullptr; }));
  phase = 2;
  ASSERT_TRUE(PumpUntil([&] { return phase.load() == 3; }));
  worker.join();
  EXPECT_EQ(progress->Window(), nullptr);
  // The last reference may go on a worker: the window is closed on the GUI
  // thread.
  std::thread([p = std::move(progress)]() mutable { p.reset(); }).join();
}

} // namespace
} // namespace norvane
