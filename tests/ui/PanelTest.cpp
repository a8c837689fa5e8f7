// The drop-down panel: where its pop-up opens (below, above near the bottom
// of a screen, kept on the screen, judged by the screen the panel is on),
// and how it opens and closes by the button, a click, Alt+Down and the
// pop-up's own hiding, with its events, its frame and its caption.
#include "ui/Panel.h"

#include "TestChild.h"
#include "platform/Process.h"
#include "ui/ControlsCommon.h"
#include "ui/Form.h"

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace norvane {
namespace {

// --- Where the pop-up opens ------------------------------------------------------

struct TPlacementCase {
  const char* Name;
  QRect Panel;
  QSize Popup;
  QRect Screen;
  QPoint Expected;
};

const QRect kFirst(0, 0, 1920, 1080);
/// A second screen to the right of the first, and one below it.
const QRect kRight(1920, 0, 1280, 1024);
const QRect kBelow(0, 1080, 1280, 1024);

class DropDownPositionTest : public testing::TestWithParam<TPlacementCase> {};

TEST_P(DropDownPositionTest, ThePopupOpensWhereItFitsOnThePanelsScreen) {
  const TPlacementCase& step = GetParam();
  EXPECT_EQ(DropDownPosition(step.Panel, step.Popup, step.Screen), step.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DropDownPositionTest,
    testing::Values(
        TPlacementCase{"UpperHalfOpensBelow", {100, 100, 200, 24}, {300, 300}, kFirst, {100, 124}},
        // The upper half opens below even when the pop-up passes the bottom.
        TPlacementCase{
            "UpperHalfOpensBelowWhenTooTall", {100, 400, 200, 24}, {300, 1000}, kFirst, {100, 424}},
        TPlacementCase{
            "LowerHalfOpensBelowWhenItFits", {100, 600, 200, 24}, {300, 300}, kFirst, {100, 624}},
        TPlacementCase{"LowerHalfOpensAboveWhenItPassesTheBottom",
                       {100, 900, 200, 24},
                       {300, 300},
                       kFirst,
                       {100, 600}},
        TPlacementCase{
            "EndingOnTheBottomEdgeStillFits", {100, 756, 200, 24}, {300, 300}, kFirst, {100, 780}},
        // Above, a pop-up taller than the room there starts at the screen's top.
        TPlacementCase{"AboveIsClampedToTheTop", {100, 700, 200, 24}, {300, 900}, kFirst, {100, 0}},
        TPlacementCase{
            "KeptInsideTheRightEdge", {1800, 100, 100, 24}, {400, 200}, kFirst, {1520, 124}},
        TPlacementCase{"KeptInsideTheLeftEdge", {-50, 100, 200, 24}, {300, 200}, kFirst, {0, 124}},
        TPlacementCase{"SecondScreenLowerHalfOpensAbove",
                       {2000, 800, 200, 24},
                       {300, 300},
                       kRight,
                       {2000, 500}},
        TPlacementCase{"SecondScreenKeptInsideItsRightEdge",
                       {3100, 100, 100, 24},
                       {400, 200},
                       kRight,
                       {2800, 124}},
        // On the screen below the first, y 1200 is in that screen's upper
        // half; measured from the first screen it would open above.
        TPlacementCase{"ScreenBelowIsJudgedByItsOwnTop",
                       {100, 1200, 200, 24},
                       {300, 300},
                       kBelow,
                       {100, 1224}},
        TPlacementCase{"ScreenBelowLowerHalfOpensAboveAndStaysOnIt",
                       {100, 1900, 200, 24},
                       {300, 1000},
                       kBelow,
                       {100, 1080}}),
    [](const testing::TestParamInfo<TPlacementCase>& pInfo) {
      return std::string(pInfo.param.Name);
    });

// --- The panel on a form -------------------------------------------------------------

/// A drop-down that counts its caption changes.
class TCountingPanel : public TVellPopupPanel<TVellAutoHideForm> {
public:
  using TVellPopupPanel::TVellPopupPanel;
  int TextChanges = 0;

protected:
  void TextChanged() override { ++TextChanges; }
};

class PopupPanelTest : public testing::Test {
protected:
  void SetUp() override {
    fWindow.setWindowFlags(Qt::FramelessWindowHint);
    fWindow.setGeometry(Screen().left() + 20, Screen().top() + 20, 400, 120);
    fPanel = new TCountingPanel(&fWindow);
    fPanel->setGeometry(10, 10, 240, 26);
    fOther = new QLineEdit(&fWindow);
    fOther->setGeometry(260, 10, 100, 26);
    fPopup = new TVellAutoHideForm(fPanel);
    fPopup->resize(120, 200);
    fPanel->SetPopup(fPopup);
    fPanel->OnPopupShow = [this](TVellPopupPanelBase& pSender) {
      EXPECT_EQ(&pSender, fPanel);
      ++fShows;
    };
    fPanel->OnPopupHide = [this](TVellPopupPanelBase&) { ++fHides; };
    fWindow.show();
    QApplication::setActiveWindow(&fWindow);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fWindow));
    fOther->setFocus(); // the focus outside the panel
  }
  static QRect Screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }
  QRect PanelOnScreen() const { return {fPanel->mapToGlobal(QPoint(0, 0)), fPanel->size()}; }
  void PressButton() {
    QTest::mousePress(fPanel->DropDownButton(), Qt::LeftButton, {},
                      fPanel->DropDownButton()->rect().center());
    QTest::mouseRelease(fPanel->DropDownButton(), Qt::LeftButton, {},
                        fPanel->DropDownButton()->rect().center());
  }

  QWidget fWindow;
  TCountingPanel* fPanel = nullptr;
  QLineEdit* fOther = nullptr;
  TVellAutoHideForm* fPopup = nullptr;
  int fShows = 0;
  int fHides = 0;
};

TEST_F(PopupPanelTest, TheButtonOpensBelowInThePanelsWidthAndClosesAgain) {
  EXPECT_EQ(fPanel->FrameColor(), FieldFrameColor());
  PressButton();
  ASSERT_TRUE(fPanel->IsDroppedDown());
  EXPECT_EQ(fPopup->geometry().topLeft(), PanelOnScreen().bottomLeft() + QPoint(0, 1));
  EXPECT_EQ(fPopup->width(), fPanel->width());
  EXPECT_EQ(fShows, 1);
  EXPECT_EQ(fPanel->DropDownButton()->State(), TThemeButtonState::bsPressed);
  // The frame shows the highlight while the pop-up is open.
  EXPECT_TRUE(fPanel->FocusedState());
  EXPECT_EQ(fPanel->FrameColor(), clHighlight);
  PressButton(); // a press on the button while open closes it
  EXPECT_FALSE(fPanel->IsDroppedDown());
  EXPECT_EQ(fHides, 1);
  EXPECT_NE(fPanel->DropDownButton()->State(), TThemeButtonState::bsPressed);
  fOther->setFocus();
  EXPECT_FALSE(fPanel->FocusedState());
  EXPECT_EQ(fPanel->FrameColor(), FieldFrameColor());
}

TEST_F(PopupPanelTest, NearTheScreensBottomItOpensAboveAndKeepsItsOwnWidthWhenAsked) {
  fWindow.move(Screen().left() + 20, Screen().bottom() - 100);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&fWindow));
  fPanel->ApplyWidthToPopup = false;
  fPanel->DropDown();
  ASSERT_TRUE(fPanel->IsDroppedDown());
  EXPECT_EQ(fPopup->geometry().bottom() + 1, PanelOnScreen().top());
  EXPECT_EQ(fPopup->geometry().left(), PanelOnScreen().left());
  EXPECT_EQ(fPopup->width(), 120);
  // Closed by the pop-up itself (Escape): the panel learns it too.
  QTest::keyClick(fPopup, Qt::Key_Escape);
  EXPECT_FALSE(fPanel->IsDroppedDown());
  EXPECT_EQ(fHides, 1);
  EXPECT_FALSE(fPanel->FocusedState());
}

TEST_F(PopupPanelTest, AltDownOpensAndAltShiftDownDoesNot) {
  fPanel->SetReadOnly(false);
  fPanel->CaptionEdit()->setFocus();
  QTest::keyClick(fPanel->CaptionEdit(), Qt::Key_Down, Qt::AltModifier | Qt::ShiftModifier);
  EXPECT_FALSE(fPanel->IsDroppedDown());
  QTest::keyClick(fPanel->CaptionEdit(), Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_FALSE(fPanel->IsDroppedDown());
  QTest::keyClick(fPanel->CaptionEdit(), Qt::Key_Down, Qt::AltModifier);
  EXPECT_TRUE(fPanel->IsDroppedDown());
}

TEST_F(PopupPanelTest, AClickOnThePanelItselfDropsDown) {
  QTest::mouseClick(fPanel, Qt::LeftButton, {}, QPoint(2, fPanel->height() / 2));
  EXPECT_TRUE(fPanel->IsDroppedDown());
  EXPECT_EQ(fShows, 1);
}

TEST_F(PopupPanelTest, TheCaptionShowsOnceSetAndTheSameTextChangesNothing) {
  EXPECT_TRUE(fPanel->ReadOnly());
  EXPECT_TRUE(fPanel->CaptionEdit()->isReadOnly());
  EXPECT_FALSE(fPanel->CaptionEdit()->isVisible()); // only the frame and the button
  fPanel->SetText("Pictures");
  EXPECT_TRUE(fPanel->CaptionEdit()->isVisible());
  EXPECT_EQ(fPanel->TextChanges, 1);
  fPanel->SetText("Pictures");
  EXPECT_EQ(fPanel->TextChanges, 1);
  fPanel->SetText("pictures"); // compared exactly
  EXPECT_EQ(fPanel->TextChanges, 2);
  EXPECT_EQ(fPanel->GetText(), "pictures");
}

TEST(RoundablePanelTest, TheFrameIsRoundedAndHighlightsOnlyWhenAsked) {
  QWidget window;
  auto* panel = new TVellRoundablePanel(&window);
  auto* edit = new QLineEdit(panel);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_EQ(panel->PanelStyle(), TPanelStyle::Rounded);
  edit->setFocus();
  EXPECT_EQ(panel->FrameColor(), FieldFrameColor());
  panel->SetDrawFocusedState(true);
  EXPECT_EQ(panel->FrameColor(), clHighlight);
  panel->setEnabled(false);
  EXPECT_EQ(panel->FrameColor(), FieldFrameColor());
}

// --- On a second screen ----------------------------------------------------------------
// The offscreen platform of this executable has one screen; a child started
// with a configuration of two (the second below the first) places the pop-up.

constexpr std::string_view kScreensRole = "panel-two-screens";

/// Where the pop-up of a panel at pWindowTop (from the second screen's top)
/// opened: "below", "above" or the two edges when neither.
std::string PlacementOnSecondScreen(QScreen& pScreen, int pWindowTop) {
  QWidget window;
  window.setWindowFlags(Qt::FramelessWindowHint);
  const QRect area = pScreen.availableGeometry();
  window.setGeometry(area.left() + 40, area.top() + pWindowTop, 300, 60);
  auto* panel = new TVellPopupPanel<TVellAutoHideForm>(&window);
  panel->setGeometry(0, 0, 240, 24);
  auto* popup = new TVellAutoHideForm(panel);
  popup->resize(240, 300);
  panel->SetPopup(popup);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window))
    return "not shown";
  panel->DropDown();
  const QRect placed = popup->geometry();
  const QRect at(panel->mapToGlobal(QPoint(0, 0)), panel->size());
  popup->close();
  if (!area.contains(placed))
    return "off the screen";
  if (placed.top() == at.bottom() + 1)
    return "below";
  if (placed.bottom() + 1 == at.top())
    return "above";
  return std::to_string(placed.top()) + " " + std::to_string(at.top());
}

/// Reads a descriptor to its end, waiting at most a hang's time for each piece.
std::string ReadToEnd(int pFd) {
  std::string text;
  char buffer[256];
  for (;;) {
    pollfd ready{pFd, POLLIN, 0};
    if (::poll(&ready, 1, 60000) <= 0)
      return text + "(no end)";
    const ssize_t got = ::read(pFd, buffer, sizeof buffer);
    if (got <= 0)
      return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

TEST(PopupPanelScreensTest, OnASecondScreenThePopupIsPlacedByThatScreensHalves) {
  const std::string config = testing::TempDir() + "norvane-two-screens.json";
  std::ofstream(config)
      << R"({"screens": [{"name": "First", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
      << R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},)"
      << R"( {"name": "Second", "x": 0, "y": 1080, "width": 1280, "height": 1024,)"
      << R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  TSpawnRequest request;
  request.Program = "/proc/self/exe";
  request.Arguments = {"test_ui", std::string(test::kTestChildSwitch) + std::string(kScreensRole),
                       "-platform", "offscreen:configfile=" + config};
  request.StandardOutput = TStdioMode::Pipe;
  TSpawnedProcess child = SpawnProcess(request);
  const std::string placements = ReadToEnd(child.Output.Get());
  ASSERT_EQ(child.Handle->Wait(60000), TProcessWaitStatus::Ended);
  EXPECT_EQ(child.Handle->ExitCode().value_or(99), 0u) << placements;
  // The upper half of the second screen opens below; its lower half opens
  // below where the pop-up fits there (at y 1680 the first screen's halves
  // would have sent it above), and above where it does not.
  EXPECT_EQ(placements, "upper half: below\nlower half, fits: below\nlower half, too low: above\n");
  std::remove(config.c_str());
}

} // namespace

int test::RunPanelTestChild(std::string_view pRole, int argc, char** argv) {
  QApplication application(argc, argv);
  if (pRole != kScreensRole)
    return 2;
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.size() != 2) {
    std::cout << screens.size() << " screens\n";
    return 3;
  }
  QScreen& second = *screens[1];
  std::cout << "upper half: " << PlacementOnSecondScreen(second, 150) << "\n";
  std::cout << "lower half, fits: " << PlacementOnSecondScreen(second, 600) << "\n";
  std::cout << "lower half, too low: " << PlacementOnSecondScreen(second, 1024 - 100) << "\n";
  std::cout.flush();
  return 0;
}

} // namespace norvane
