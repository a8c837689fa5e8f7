// The regular-expression edit's error look, the dialog header's layout, the
// group box's size, info button and focus, and the typed combo box's
// selection test.
#include "UiTestSupport.h"
#include "ui/ComboBox.h"
#include "ui/DialogHeader.h"
#include "ui/GroupBox.h"
#include "ui/Validators.h"

#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace norvane {
namespace {

// --- Regular-expression edit ------------------------------------------------------------

TEST(RegExEditTest, AnInvalidExpressionShowsTheErrorAsHintUntilItIsMended) {
  QWidget form;
  auto* edit = new TRegExEdit(&form);
  // Set before any error, this is the hint that must come back once the expression is valid again.
  edit->setToolTip("Search pattern");
  edit->SetAutoValidateRegEx(true);
  form.show();
  // The group is never closed, so the text is invalid after the last key.
  QTest::keyClicks(edit, "(ab");
  EXPECT_FALSE(edit->IsValid());
  EXPECT_NE(edit->toolTip().toStdString().find("Error in regular expression"), std::string::npos)
      << edit->toolTip().toStdString();
  // One key for each of the three typed characters, until the edit is empty.
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_TRUE(edit->IsValid()) << "the empty text is valid";
  EXPECT_EQ(edit->toolTip(), "Search pattern");
  // Here the closing bracket has no opening one, a second kind of error, which starts from a valid
  // state again.
  QTest::keyClicks(edit, "a)");
  EXPECT_FALSE(edit->IsValid());
  // Switching the automatic check off clears the error look and restores the hint, although the
  // text is still the faulty one.
  edit->SetAutoValidateRegEx(false);
  EXPECT_TRUE(edit->IsValid());
  EXPECT_EQ(edit->toolTip(), "Search pattern");
}

TEST(RegExEditTest, WithoutAutoValidationOnlyAnExplicitCheckChangesTheLook) {
  TRegExEdit edit;
  edit.SetText("[a-");
  // IsValid gives the result of the last check, not a judgement of the current text. So the
  // unclosed class counts as valid until ValidateRegEx runs, and the corrected text below counts
  // as invalid until it runs again.
  EXPECT_TRUE(edit.IsValid());
  edit.ValidateRegEx();
  EXPECT_FALSE(edit.IsValid());
  edit.SetText("[a-z]+");
  EXPECT_FALSE(edit.IsValid());
  edit.ValidateRegEx();
  EXPECT_TRUE(edit.IsValid());
}

// --- Dialog header ----------------------------------------------------------------------

TEST(DialogHeaderTest, ATitleAloneStandsInTheMiddleAndADescriptionMovesItUp) {
  QWidget form;
  auto* header = new TDialogHeaderFrame(&form);
  header->setGeometry(0, 0, 720, 90);
  form.show();
  header->SetTitle("Rename files");
  // An empty description counts as none, which puts the title in the vertical middle.
  header->SetDescription("");
  QLabel* title = header->HeaderTitleLabel();
  const int centre = title->y() + title->height() / 2;
  // Two pixels of slack absorb the rounding when odd heights are halved.
  EXPECT_NEAR(centre, header->height() / 2, 2);
  header->SetDescription("Change the names of the chosen files by rules.");
  // With a description present the title moves to a fixed, dpi-scaled distance from the top, and
  // the description starts below its lower edge.
  EXPECT_EQ(title->y(), ScaleToControlDpi(header, 10));
  EXPECT_GT(header->HeaderDescriptionLabel()->y(), title->y() + title->height());
  EXPECT_TRUE(title->font().bold());
}

TEST(DialogHeaderTest, ALongDescriptionWrapsAndTheBannerNeverGrows) {
  QWidget form;
  auto* header = new TDialogHeaderFrame(&form);
  header->resize(400, 90);
  form.show();
  header->SetTitle("Rename");
  // The run of 300 letters has no space to break at and is wider than the header, so wrapping
  // between words alone could not keep it inside.
  header->SetDescription(std::string(40, 'w') + " " + std::string(300, 'x') + " words words");
  // The height stays at the scaled 90; the label has to fit in, with at least the scaled 30 free
  // on its right.
  EXPECT_EQ(header->height(), ScaleToControlDpi(header, 90));
  QLabel* description = header->HeaderDescriptionLabel();
  EXPECT_LE(description->x() + description->width(),
            header->width() - ScaleToControlDpi(header, 30));
  EXPECT_LE(description->y() + description->height(), header->height());
}

// --- Group box --------------------------------------------------------------------------

TEST(GroupBoxTest, TheHeightFollowsTheLowestVisibleChild) {
  QWidget form;
  auto* box = new TVellGroupBox("Options", &form);
  box->SetBottomPadding(8);
  auto* upper = new QWidget(box);
  upper->setGeometry(0, 20, 50, 20); // bottom 40
  auto* lower = new QWidget(box);
  lower->setGeometry(0, 60, 50, 30); // bottom 90
  form.show();
  // The lowest bottom edge is 60 + 30 = 90, and the padding below it is scaled to the dpi.
  EXPECT_EQ(box->height(), 90 + ScaleToControlDpi(box, 8));
  lower->hide();
  // Hiding a child is enough to resize the box: the upper child now sets the height with 20 + 20 =
  // 40.
  EXPECT_EQ(box->height(), 40 + ScaleToControlDpi(box, 8));
  upper->hide();
  // With no visible child left, 1 stands in for the bottom edge, so the height is not the padding
  // alone.
  EXPECT_EQ(box->height(), 1 + ScaleToControlDpi(box, 8));
}

TEST(GroupBoxTest, TheInfoButtonComesAndGoesWithTheMode) {
  QWidget form;
  auto* box = new TVellGroupBox("Where", &form);
  box->setGeometry(0, 0, 300, 100);
  form.show();
  EXPECT_EQ(box->InfoButton(), nullptr);
  box->SetShowInfoButtonMode(TShowButtonMode::Always);
  ASSERT_NE(box->InfoButton(), nullptr);
  EXPECT_TRUE(box->InfoButton()->isVisible());
  // Never takes the button away rather than hiding it, so InfoButton is asked again after each
  // change instead of keeping the pointer.
  box->SetShowInfoButtonMode(TShowButtonMode::Never);
  EXPECT_EQ(box->InfoButton(), nullptr);
  // This mode makes the button but keeps it hidden until the mouse enters the box.
  box->SetShowHelpButton(true);
  ASSERT_NE(box->InfoButton(), nullptr);
  EXPECT_FALSE(box->InfoButton()->isVisible());

  bool allowed = false;
  // The handler answers through its reference parameter. It captures the flag by reference, so
  // changing the flag later changes the answer at the next enter event.
  box->OnCanShowHelpButton = [&](TVellGroupBox&, bool& pCanShow) { pCanShow = allowed; };
  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
  QApplication::sendEvent(box, &enter);
  EXPECT_FALSE(box->InfoButton()->isVisible()) << "the handler said no";
  allowed = true;
  QApplication::sendEvent(box, &enter);
  EXPECT_TRUE(box->InfoButton()->isVisible());
  EXPECT_GT(box->InfoButton()->x(), 0) << "beside the caption";

  int clicks = 0;
  box->OnInfoButtonClick = [&](TVellGroupBox&) { ++clicks; };
  box->InfoButton()->click();
  EXPECT_EQ(clicks, 1);
}

TEST(GroupBoxTest, TabbingIntoTheBoxFocusesItsTopmostChild) {
  QWidget form;
  auto* before = new QLineEdit(&form);
  before->setGeometry(0, 0, 100, 20);
  auto* box = new TVellGroupBox("Names", &form);
  box->setGeometry(0, 30, 200, 120);
  box->SetTabStop(true);
  // The lower edit is created first, so choosing by creation order would pick the wrong child; the
  // position has to decide.
  auto* lower = new QLineEdit(box);
  lower->setGeometry(10, 80, 100, 20);
  auto* upper = new QLineEdit(box);
  upper->setGeometry(10, 40, 100, 20);
  form.show();
  form.activateWindow();
  // The application has a focus widget only while one of its windows is active, so the check at
  // the end would mean nothing without this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form, test::kHangMs));
  before->setFocus();
  // Focus starts outside the box and arrives with the Tab reason, as if the user had tabbed in;
  // the edit at y 40 gets it before the one at 80.
  box->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(QApplication::focusWidget(), upper);
}

// --- Typed combo boxes ------------------------------------------------------------------

enum class TChoice : uint8_t { cA, cB, cC };

TEST(TypedComboSelectionTest, NothingSelectedIsNeverTheSelectedItem) {
  TTypedComboBox<TChoice> typed;
  auto caption = [](TChoice pChoice) { return pChoice == TChoice::cA ? "A" : "B"; };
  typed.AddTypedItem(TChoice::cA, caption);
  typed.AddTypedItem(TChoice::cB, caption);
  typed.setCurrentIndex(-1);
  // The third choice was not added. A search that answers -1 for a missing item would match the
  // current index of -1, and comparing the two alone would wrongly report it as selected.
  EXPECT_FALSE(typed.IsSelected(TChoice::cC)) << "missing item, nothing selected";
  EXPECT_FALSE(typed.IsSelected(TChoice::cA));
  typed.setCurrentIndex(0);
  EXPECT_TRUE(typed.IsSelected(TChoice::cA));

  TComboBox<int> values;
  values.AddTypedItem("one", 1);
  EXPECT_FALSE(values.IsSelected(7));
  std::vector<std::string> items = values.Items();
  // Growing the returned list must not add an entry to the combo box, whose count stays 1.
  items.push_back("two");
  EXPECT_EQ(values.ItemCount(), 1) << "Items is a copy the caller owns";
}

} // namespace
} // namespace norvane
