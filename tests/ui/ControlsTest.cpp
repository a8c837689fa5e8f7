// The control routines: deferred procedures in order and dropped with their
// owner, wait cursors nested and from workers, the single-control dialog's
// size rules, the list box dialog's index, the one balloon hint, and the
// child search.
#include "ui/Controls.h"

#include "UiTestSupport.h"
#include "ui/Style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace norvane {
namespace {

using test::FindButton;
using test::PumpUntil;
using test::WhenModalShows;

// The procedures hold references to locals, so the test waits for both of them before it returns.
TEST(ExecuteLaterTest, ProceduresRunInOrderAfterTheCurrentEvent) {
  QObject owner;
  std::vector<int> ran;
  ExecuteLater(&owner, [&] { ran.push_back(1); });
  ExecuteLater(&owner, [&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty()); // not inside the current event
  ASSERT_TRUE(PumpUntil([&] { return ran.size() == 2; }));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// That something never runs cannot be waited for directly. A third procedure is queued behind the
// two whose owner is gone; procedures run in order, so once it has run the others would have had
// their turn.
TEST(ExecuteLaterTest, AProcedureOfAnOwnerThatIsGoneNeverRuns) {
  bool ran = false;
  bool later = false;
  {
    // The owner dies at the end of this block, before any event is processed, with both procedures
    // still pending.
    auto owner = std::make_unique<QObject>();
    ExecuteLater(owner.get(), [&] { ran = true; });
    ExecuteLater(owner.get(), [&] { ran = true; });
  }
  QObject other;
  ExecuteLater(&other, [&] { later = true; });
  ASSERT_TRUE(PumpUntil([&] { return later; }));
  EXPECT_FALSE(ran);
}

TEST(ExecuteLaterTest, FromAWorkerItRunsOnTheGuiThread) {
  std::atomic<bool> ran{false};
  QThread* ranOn = nullptr;
  // The worker is joined before events are pumped, so the procedure cannot depend on the thread
  // that queued it still being there.
  std::thread([&] {
    ExecuteLater(nullptr, [&] {
      // The thread is stored before the flag is set, so whoever sees the flag also sees the
      // pointer.
      ranOn = QThread::currentThread();
      ran = true;
    });
  }).join();
  ASSERT_TRUE(PumpUntil([&] { return ran.load(); }));
  EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

// The screen cursor is shared by the whole application. It is reset on both sides, so a test
// neither inherits a cursor nor leaves one behind.
class WaitCursorTest : public testing::Test {
protected:
  void SetUp() override { SetScreenCursor(Qt::ArrowCursor); }
  void TearDown() override { SetScreenCursor(Qt::ArrowCursor); }
};

TEST_F(WaitCursorTest, NestedCursorsRestoreInReverseOrder) {
  auto outer = TVellWaitCursor::Show(Qt::WaitCursor);
  EXPECT_EQ(ScreenCursor(), Qt::WaitCursor);
  auto inner = TVellWaitCursor::Show(Qt::BusyCursor);
  EXPECT_EQ(ScreenCursor(), Qt::BusyCursor);
  // Each object brings back the cursor it found: the inner one found the wait cursor, the outer
  // one the arrow. They are released in the reverse order of their creation for that reason.
  inner.reset();
  EXPECT_EQ(ScreenCursor(), Qt::WaitCursor);
  outer.reset();
  EXPECT_EQ(ScreenCursor(), Qt::ArrowCursor);
}

TEST_F(WaitCursorTest, ACursorAlreadyShowingOrChangedMeanwhileIsLeftAlone) {
  SetScreenCursor(Qt::WaitCursor);
  TVellWaitCursor::Show(Qt::WaitCursor).reset();
  EXPECT_EQ(ScreenCursor(), Qt::WaitCursor); // it set nothing, so it restores nothing

  SetScreenCursor(Qt::ArrowCursor);
  auto cursor = TVellWaitCursor::Show(Qt::WaitCursor);
  SetScreenCursor(Qt::IBeamCursor); // somebody else's cursor
  // The object restores the arrow only while its own wait cursor is still showing. Here the I-beam
  // was set in between and must survive.
  cursor.reset();
  EXPECT_EQ(ScreenCursor(), Qt::IBeamCursor);
}

TEST_F(WaitCursorTest, AWorkersHourglassIsTheBusyCursorAndGoesAgain) {
  std::shared_ptr<TVellWaitCursor> cursor;
  // The worker asks for the wait cursor, but the busy cursor is expected. The tests pump events
  // until it shows, as the change may need the GUI thread to get its turn.
  std::thread([&] { cursor = TVellWaitCursor::Show(Qt::WaitCursor); }).join();
  ASSERT_TRUE(PumpUntil([] { return ScreenCursor() == Qt::BusyCursor; }));
  // Released on another thread than the one that created it, which must work as well.
  std::thread([&] { cursor.reset(); }).join();
  ASSERT_TRUE(PumpUntil([] { return ScreenCursor() == Qt::ArrowCursor; }));
}

TEST(SingleControlDialogTest, TheDialogFitsTwoButtonsAndTheControlGrowsWithIt) {
  // The control gets its size and minimum before the dialog is built around it; the expected sizes
  // below are derived from these numbers.
  auto* control = new QListWidget();
  control->resize(300, 200);
  control->setMinimumSize(120, 60);
  TSingleControlDialog dialog(control);
  QSize shown;
  QSize minimum;
  QSize controlShown;
  QSize controlGrown;
  int twoButtons = 0;
  // Registered before Show, which does not return until the dialog closes. The callback measures
  // while the dialog is open and ends it with Cancel; the sizes are compared afterwards.
  WhenModalShows([&](QWidget* pDialog) {
    shown = pDialog->size();
    minimum = pDialog->minimumSize();
    controlShown = control->size();
    auto* ok = FindButton(pDialog, QStringLiteral("OkButton"));
    auto* cancel = FindButton(pDialog, QStringLiteral("CancelButton"));
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(cancel, nullptr);
    const int margin = ScaleToControlDpi(pDialog, 9);
    twoButtons = 4 * margin + ok->width() + cancel->width();
    pDialog->resize(shown + QSize(100, 50));
    // Lets the layout act on the new dialog size before the control is measured.
    QCoreApplication::processEvents();
    controlGrown = control->size();
    cancel->click();
  });
  EXPECT_EQ(dialog.Show(), QDialog::Rejected);
  EXPECT_GE(shown.width(), twoButtons);
  EXPECT_EQ(controlShown, QSize(300, 200));
  // All of the extra 100 by 50 goes to the control: 300 by 200 becomes 400 by 250.
  EXPECT_EQ(controlGrown, QSize(400, 250));
  // Only the control gives way when the dialog shrinks, from 200 to its minimum of 60, so the
  // dialog can become 140 lower than it was shown.
  EXPECT_EQ(minimum.height(), shown.height() - 200 + 60);
  EXPECT_EQ(minimum.width(), std::max(shown.width() - 300 + 120, minimum.width()));
  // For the width there is only a lower bound, 180 less than shown, because the row of buttons may
  // need more than the control's minimum of 120.
  EXPECT_GE(minimum.width(), shown.width() - 300 + 120);
}

TEST(SingleControlDialogTest, TheListBoxDialogGivesTheSelectedRowAlsoWhenCancelled) {
  // Starts at 0, so the 2 at the end can only come from the row chosen in the dialog, even though
  // its result is Rejected.
  int index = 0;
  WhenModalShows([](QWidget* pDialog) {
    pDialog->findChild<QListWidget*>(QStringLiteral("ListBox"))->setCurrentRow(2);
    FindButton(pDialog, QStringLiteral("CancelButton"))->click();
  });
  EXPECT_EQ(TSingleControlDialog::ShowListBoxDialog({"C:", "D:", "E:"}, index, "Choose a drive",
                                                    "Drives"),
            QDialog::Rejected);
  EXPECT_EQ(index, 2);
}

TEST(BalloonHintTest, ABalloonOfASecondComboBoxClosesTheFirst) {
  QWidget window;
  auto* first = new QComboBox(&window);
  auto* second = new QComboBox(&window);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(first);
  layout->addWidget(second);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(PumpUntil([&] { return window.isActiveWindow(); }));
  ShowComboBoxBalloonHint(first, "Pattern", "The pattern is not valid.");
  EXPECT_EQ(ComboBoxWithBalloonHint(), first);
  ShowComboBoxBalloonHint(second, "Folder", "The folder does not exist.");
  EXPECT_EQ(ComboBoxWithBalloonHint(), second);
  HideComboBoxBalloonHint(second);
  // Hiding the second balloon leaves none; the first does not come back.
  EXPECT_EQ(ComboBoxWithBalloonHint(), nullptr);
}

TEST(ControlRoutinesTest, TheChildSearchStopsAtMatchesAndFindsNamesDeepDown) {
  QWidget root;
  auto* group = new QGroupBox(&root);
  auto* inner = new QGroupBox(group);
  auto* edit = new QLineEdit(inner);
  edit->setObjectName("PatternEdit");
  new QGroupBox(&root);
  // The root holds two group boxes, and a third lies inside one of them. The search does not go
  // below a match, so it finds 2 and not 3. Widgets that do not match are searched through, which
  // is how the edit two levels down is found.
  EXPECT_EQ(FindChildControlsOfClass<QGroupBox>(&root).size(), 2u); // inner is not searched
  EXPECT_EQ(FindChildControlsOfClass<QLineEdit>(&root).size(), 1u);
  EXPECT_EQ(FindChildControlByName(&root, "PatternEdit"), edit);
  EXPECT_EQ(FindChildControlByName(&root, "Missing"), nullptr);
}

// A scroll box whose widget keeps its own size gets the larger range; one
// whose widget follows the box keeps sizing itself.
TEST(ControlRoutinesTest, TheScrollRangeGrowsUnlessTheBoxSizesItsWidget) {
  for (const bool resizable : {false, true}) {
    SCOPED_TRACE(resizable ? "widget follows the box" : "widget keeps its size");
    QScrollArea box;
    box.resize(200, 150);
    auto* page = new QWidget();
    page->resize(100, 400); // 30 more still fit across: no horizontal bar takes height
    auto* inner = new QWidget(page);
    // The control is not a direct child of the page, so the scroll box has to be found by going up
    // through several parents.
    auto* control = new QLineEdit(inner);
    box.setWidget(page);
    box.setWidgetResizable(resizable);
    box.show();
    ASSERT_TRUE(PumpUntil([&] { return box.isVisible(); }));
    const QSize before = page->size();
    const int rangeBefore = box.verticalScrollBar()->maximum();
    ExtendScrollBoxRange(control, 30, 120);
    // Delivers the pending layout events, so that the scroll bar's range is up to date when it is
    // read.
    QCoreApplication::sendPostedEvents();
    if (resizable) {
      EXPECT_EQ(page->size(), before);
    } else {
      // The page goes from 100 by 400 to 130 by 520. With the height of the box unchanged, the
      // vertical range grows by the same 120.
      EXPECT_EQ(page->size(), before + QSize(30, 120));
      EXPECT_EQ(box.verticalScrollBar()->maximum(), rangeBefore + 120);
    }
  }
  ExtendScrollBoxRange(nullptr, 1, 1); // no control, no box: nothing
}

TEST(ControlRoutinesTest, ARoundedShapeCutsItsFourCornersAlike) {
  for (const int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    SetLogicalDpiForTesting(dpi);
    QWidget control;
    control.resize(106, 27);
    SetRoundedRegion(&control, 6);
    // The dpi matters only while the region is made. It is reset before the checks, so it does not
    // leak into other tests.
    SetLogicalDpiForTesting(0);
    const QRegion shape = control.mask();
    const int w = control.width();
    const int h = control.height();
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    EXPECT_TRUE(shape.contains(QPoint(w / 2, 0)));
    EXPECT_TRUE(shape.contains(QPoint(w / 2, h - 1)));
    EXPECT_TRUE(shape.contains(QPoint(0, h / 2)));
    EXPECT_TRUE(shape.contains(QPoint(w - 1, h / 2)));
    // Compares the 8 by 8 pixels at the top left with their mirror images in the other corners. In
    // a control of 106 by 27, pixel (2,1) is matched with (103,1), (2,25) and (103,25).
    for (int x = 0; x < 8; ++x)
      for (int y = 0; y < 8; ++y) {
        const bool in = shape.contains(QPoint(x, y));
        EXPECT_EQ(shape.contains(QPoint(w - 1 - x, y)), in) << x << "," << y;
        EXPECT_EQ(shape.contains(QPoint(x, h - 1 - y)), in) << x << "," << y;
        EXPECT_EQ(shape.contains(QPoint(w - 1 - x, h - 1 - y)), in) << x << "," << y;
      }
  }
}

TEST(ControlRoutinesTest, CheckingWithoutClickSendsNoSignal) {
  QCheckBox box;
  int clicks = 0;
  // Qt emits toggled for changes made by code too, so a plain setChecked(true) would bring the
  // count to 1.
  QObject::connect(&box, &QCheckBox::toggled, [&] { ++clicks; });
  SetCheckedWithoutClick(&box, true);
  EXPECT_TRUE(box.isChecked());
  EXPECT_EQ(clicks, 0);
}

TEST(ControlRoutinesTest, TheAverageCharacterIsAFiftySecondOfTheAlphabet) {
  const QFontMetrics metrics(QApplication::font());
  const QSize size = GetAverageCharSize(metrics);
  const int alphabet = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The division drops the remainder: an alphabet 371 pixels wide gives 7.
  EXPECT_EQ(size.width(), alphabet / 52);
  EXPECT_EQ(size.height(), metrics.height());
}

} // namespace
} // namespace norvane
