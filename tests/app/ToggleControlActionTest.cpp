// The toggle-control action over a window with a splitter, as the main
// window uses it for the preview pane: hide and show with the pane's width
// kept (also across resolutions) and the splitter's handle in step, Checked
// as the visibility, the values kept with the settings and applied at the
// next start, and the close button in the pane's corner left of a scroll
// bar.
#include "app/ToggleControlAction.h"

#include "app/TouchImageButton.h"
#include "settings/GlobalOptions.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/support/SettingsScope.h"
#include "ui/Style.h"

#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace norvane {
namespace {

class ToggleControlActionTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(fSettings.Options(), nullptr);
    MakeWindow();
  }
  void TearDown() override {
    fAction.reset();
    fWindow.reset();
    SetLogicalDpiForTesting(0);
  }

  void MakeWindow() {
    fAction.reset();
    fWindow = std::make_unique<QWidget>();
    fWindow->resize(1000, 600);
    fSplitter = new QSplitter(Qt::Horizontal, fWindow.get());
    fSplitter->setGeometry(0, 0, 1000, 600);
    fList = new QWidget;
    fPane = new QWidget;
    fSplitter->addWidget(fList);
    fSplitter->addWidget(fPane);
    fSplitter->setSizes({700, 300});
    fWindow->show();
  }

  std::unique_ptr<TToggleControlAction> MakeAction() {
    auto action = std::make_unique<TToggleControlAction>(nullptr, fSettings.Options());
    action->SetName("ShowFilePreviewAction");
    action->SetCaption("&Preview pane");
    action->SetHint("Show the file preview on the right side.");
    action->SetControl(fPane);
    action->OnAfterToggle = [this](TToggleControlAction&) { ++fToggles; };
    action->Loaded();
    return action;
  }

  int PaneWidth() const { return fPane->width(); }

  test::TSettingsScope fSettings;
  test::TDrivenGuiThread fGui;
  std::unique_ptr<QWidget> fWindow;
  QSplitter* fSplitter = nullptr;
  QWidget* fList = nullptr;
  QWidget* fPane = nullptr;
  std::unique_ptr<TToggleControlAction> fAction;
  int fToggles = 0;
};

TEST_F(ToggleControlActionTest, HideAndShowKeepThePanesWidthAndTheSplitterInStep) {
  fAction = MakeAction();
  EXPECT_TRUE(fAction->isChecked());
  fSplitter->setSizes({600, 400});
  const int width = PaneWidth();
  fAction->trigger();
  EXPECT_TRUE(fPane->isHidden());
  EXPECT_FALSE(fAction->isChecked());
  EXPECT_TRUE(fSplitter->handle(1)->isHidden());
  EXPECT_EQ(fToggles, 1);

  fAction->trigger();
  EXPECT_FALSE(fPane->isHidden());
  EXPECT_TRUE(fAction->isChecked());
  EXPECT_FALSE(fSplitter->handle(1)->isHidden());
  EXPECT_EQ(PaneWidth(), width);
  EXPECT_EQ(fToggles, 2);
}

TEST_F(ToggleControlActionTest, BoundsAreKeptAt96DpiAcrossResolutions) {
  fAction = MakeAction();
  const int width = PaneWidth();
  fAction->trigger();
  EXPECT_EQ(fAction->ControlWidth(), width);
  // The window moved to a screen at 150 %: the pane comes back as wide in
  // inches.
  SetLogicalDpiForTesting(144);
  fAction->trigger();
  EXPECT_EQ(PaneWidth(), ScaleToDpi(width, 144));
  EXPECT_EQ(fAction->ControlWidth(), width);
}

TEST_F(ToggleControlActionTest, CheckedTogglesOnlyWhenItDiffersFromTheVisibility) {
  fAction = MakeAction();
  const int before = fToggles;
  fAction->SetChecked(true);
  EXPECT_FALSE(fPane->isHidden());
  EXPECT_EQ(fToggles, before);
  fAction->SetChecked(false);
  EXPECT_TRUE(fPane->isHidden());
  EXPECT_EQ(fToggles, before + 1);
}

TEST_F(ToggleControlActionTest, StoredValuesApplyAtTheNextStart) {
  fAction = MakeAction();
  fSplitter->setSizes({750, 250});
  const int width = PaneWidth();
  fAction->trigger();
  fSettings.Options()->WriteOptions();
  fAction.reset();

  // The next start: a new window whose pane starts visible.
  MakeWindow();
  fAction = MakeAction();
  EXPECT_TRUE(fPane->isHidden());
  EXPECT_FALSE(fAction->isChecked());
  EXPECT_EQ(fAction->ControlWidth(), width);
  fAction->trigger();
  EXPECT_EQ(PaneWidth(), width);
}

TEST_F(ToggleControlActionTest, SplitterPlacesThePaneSoAStoredLeftIsNotApplied) {
  fAction = MakeAction();
  const int left = fPane->x();
  fAction->SetControlLeft(5);
  EXPECT_EQ(fPane->x(), left);
  fAction->SetControlWidth(200);
  EXPECT_EQ(PaneWidth(), 200);
}

TEST_F(ToggleControlActionTest, CloseButtonSitsInTheCornerLeftOfAScrollBar) {
  fAction = MakeAction();
  EXPECT_EQ(fAction->CloseButton(), nullptr);
  EXPECT_EQ(fAction->ImageList(), nullptr);

  auto* scrollBar = new QScrollBar(Qt::Vertical, fPane);
  scrollBar->setGeometry(fPane->width() - 16, 0, 16, fPane->height());
  scrollBar->show();
  fAction->SetShowCloseButton(true);
  TTouchImageButton* button = fAction->CloseButton();
  ASSERT_NE(button, nullptr);
  EXPECT_NE(fAction->ImageList(), nullptr);
  EXPECT_EQ(button->size(), QSize(12, 12));
  EXPECT_EQ(button->y(), 6);
  EXPECT_EQ(button->x(), fPane->width() - 12 - 6 - 16);
  EXPECT_EQ(button->Hint(), "Show the file preview on the right side.");

  // The button closes the pane.
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  EXPECT_TRUE(fPane->isHidden());
  EXPECT_FALSE(fAction->isChecked());
}

} // namespace
} // namespace norvane
