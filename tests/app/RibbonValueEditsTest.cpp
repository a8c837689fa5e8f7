// The size editor of the ribbon: the largest exact unit, the pending value
// while a command is missing, and the gallery action that knows whether its
// gallery is open.
#include "app/RibbonValueEdits.h"

#include "app/RibbonMarkup.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace norvane {
namespace {

class RibbonSizeValueEditTest : public ::testing::Test {
protected:
  TUICommandCollection fCombo{ribbon_cmd::MinSizeComboBoxAction, "MinSizeComboBoxAction"};
  TUICommandDecimal fSpin{ribbon_cmd::MinSizeSpinEditAction, "MinSizeSpinEditAction"};
  TRibbonSizeValueEdit fEdit;

  void BindBoth() {
    fEdit.SetComboBox(&fCombo);
    fEdit.SetSpinEdit(&fSpin);
  }
  TRibbonCollectionAction* ComboAction() const {
    return qobject_cast<TRibbonCollectionAction*>(fCombo.Action());
  }
  int Unit() const { return ComboAction()->SelectedItem(); }
};

TEST_F(RibbonSizeValueEditTest, ShowsTheLargestUnitThatDividesExactly) {
  BindBoth();
  ASSERT_NE(ComboAction(), nullptr);
  QStringList units;
  for (const TRibbonCollectionItem& item : ComboAction()->Items())
    units << item.Label;
  EXPECT_EQ(units, QStringList({"Bytes", "KB", "MB", "GB"}));
  EXPECT_TRUE(fCombo.BooleanValue());
  EXPECT_EQ(fSpin.DecimalPlaces(), 0);
  EXPECT_EQ(fSpin.RepresentativeString(), "1024");
  struct TCase {
    int64_t Bytes;
    double Shown;
    int Unit;
  };
  for (const TCase& c : {TCase{2048, 2, 1}, TCase{1536, 1536, 0}, TCase{3221225472, 3, 3},
                         TCase{0, 0, 0}, TCase{1025, 1025, 0}, TCase{1048576, 1, 2},
                         TCase{5368709120, 5, 3}, TCase{1099511627776, 1024, 3}}) {
    fEdit.SetValue(c.Bytes);
    EXPECT_EQ(fSpin.Value(), c.Shown) << c.Bytes;
    EXPECT_EQ(Unit(), c.Unit) << c.Bytes;
    EXPECT_EQ(fEdit.Value(), c.Bytes) << c.Bytes;
  }
}

TEST_F(RibbonSizeValueEditTest, ReadsNumberTimesTheSelectedUnit) {
  BindBoth();
  fSpin.SetValue(3);
  ComboAction()->SetSelectedItem(1);
  EXPECT_EQ(fEdit.Value(), 3072);
  ComboAction()->SetSelectedItem(3);
  EXPECT_EQ(fEdit.Value(), 3221225472);
  // Nothing selected counts as bytes.
  ComboAction()->SetSelectedItem(-1);
  EXPECT_EQ(fEdit.Value(), 3);
}

TEST_F(RibbonSizeValueEditTest, KeepsAValueWrittenBeforeTheCommandsExist) {
  EXPECT_FALSE(fEdit.IsInitialized());
  fEdit.SetValue(5368709120);
  EXPECT_EQ(fEdit.PendingValue(), 5368709120);
  EXPECT_EQ(fEdit.Value(), 5368709120);
  // One command is not enough to show it.
  fEdit.SetSpinEdit(&fSpin);
  EXPECT_EQ(fEdit.PendingValue(), 5368709120);
  EXPECT_EQ(fSpin.Value(), 0);
  fEdit.SetComboBox(&fCombo);
  EXPECT_TRUE(fEdit.IsInitialized());
  EXPECT_EQ(fEdit.PendingValue(), -1);
  EXPECT_EQ(fSpin.Value(), 5);
  EXPECT_EQ(Unit(), 3);
}

TEST_F(RibbonSizeValueEditTest, SurvivesTheRibbonRemakingItsCommands) {
  BindBoth();
  fEdit.SetValue(2048);
  fEdit.SetComboBox(nullptr);
  EXPECT_EQ(fEdit.Value(), 2048);
  EXPECT_EQ(fEdit.PendingValue(), 2048);
  // The second unbinding keeps the value kept by the first.
  fEdit.SetSpinEdit(nullptr);
  EXPECT_EQ(fEdit.Value(), 2048);

  TUICommandCollection combo{ribbon_cmd::MinSizeComboBoxAction, "MinSizeComboBoxAction"};
  TUICommandDecimal spin{ribbon_cmd::MinSizeSpinEditAction, "MinSizeSpinEditAction"};
  fEdit.SetSpinEdit(&spin);
  fEdit.SetComboBox(&combo);
  EXPECT_EQ(spin.Value(), 2);
  EXPECT_EQ(qobject_cast<TRibbonCollectionAction*>(combo.Action())->SelectedItem(), 1);
  EXPECT_EQ(fEdit.PendingValue(), -1);
  // The old commands are no longer driven.
  EXPECT_EQ(fCombo.Action(), nullptr);
  EXPECT_EQ(fSpin.Action(), nullptr);
}

TEST_F(RibbonSizeValueEditTest, MinusOneIsNoPendingValue) {
  fEdit.SetValue(-1);
  EXPECT_EQ(fEdit.PendingValue(), -1);
  EXPECT_EQ(fEdit.Value(), -1);
  BindBoth();
  EXPECT_EQ(fSpin.Value(), 0);
  EXPECT_EQ(fEdit.Value(), 0);
}

TEST_F(RibbonSizeValueEditTest, UserInputEnabledHintAndCaptionReachBothControls) {
  int inputs = 0;
  fEdit.SetOnUserInput([&inputs] { ++inputs; });
  fEdit.SetHint("Smallest size of a match");
  fEdit.SetCaption("Minimum");
  EXPECT_FALSE(fEdit.Enabled());
  BindBoth();
  EXPECT_TRUE(fEdit.Enabled());
  EXPECT_EQ(fSpin.Action()->toolTip(), "Smallest size of a match");
  EXPECT_EQ(fCombo.Action()->toolTip(), "Smallest size of a match");
  EXPECT_EQ(fSpin.Action()->text(), "Minimum");
  EXPECT_EQ(fEdit.Caption(), "Minimum");

  // Picking a unit and editing the number are user input.
  ComboAction()->SelectByUser(2);
  EXPECT_EQ(Unit(), 2);
  fSpin.Action()->trigger();
  EXPECT_EQ(inputs, 2);
  // A later event replaces the first for both actions.
  int later = 0;
  fEdit.SetOnUserInput([&later] { ++later; });
  ComboAction()->SelectByUser(1);
  EXPECT_EQ(later, 1);
  EXPECT_EQ(inputs, 2);

  fEdit.SetEnabled(false);
  EXPECT_FALSE(fEdit.Enabled());
  EXPECT_FALSE(fSpin.Action()->isEnabled());
}

TEST(VellRibbonCollectionActionTest, DisplayedWhileItsDropDownShowsTheFirstItemsCommand) {
  RegisterApplicationRibbon();
  QWidget window;
  auto* rows = new QVBoxLayout(&window);
  auto* ribbon = new TRibbon(&window);
  rows->addWidget(ribbon);
  auto* open = new QAction("&Open", &window);
  open->setObjectName("OpenAction");
  auto* columns = new TVellRibbonCollectionAction(&window);
  columns->setObjectName("VisibleColumnsCollectionAction");
  ASSERT_TRUE(ribbon->Load("APPLICATION"));
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ASSERT_TRUE(ribbon->SetActiveTab(142)); // TabView

  // Items without a command: never "displayed".
  columns->SetItems({{"Name", {}, 0, {}}});
  EXPECT_FALSE(columns->IsCurrentlyDisplayed());
  columns->SetItems({{{}, {}, 166, {}}}); // OpenAction
  EXPECT_FALSE(columns->IsCurrentlyDisplayed());

  auto* button = qobject_cast<QToolButton*>(ribbon->ControlOf(154));
  ASSERT_NE(button, nullptr);
  bool shownWhileOpen = false;
  bool deferred = false;
  QTimer::singleShot(0, [&] {
    QMenu* menu = button->menu();
    if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, 60000))
      return;
    shownWhileOpen = columns->IsCurrentlyDisplayed();
    // New items wait while the gallery is open.
    columns->SetItems({{"Size", {}, 0, {}}});
    deferred = columns->Items().size() == 1 && columns->Items().front().CommandId == 166;
    menu->close();
  });
  button->showMenu();
  EXPECT_TRUE(shownWhileOpen);
  EXPECT_TRUE(deferred);
  EXPECT_FALSE(columns->IsCurrentlyDisplayed());
  // Closed: the waiting items take their place.
  QCoreApplication::processEvents();
  ASSERT_EQ(columns->Items().size(), 1u);
  EXPECT_EQ(columns->Items().front().Label, "Size");
  ribbon->Unload();
}

} // namespace
} // namespace norvane
