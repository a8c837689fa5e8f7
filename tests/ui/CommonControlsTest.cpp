// The small controls: the binder keeps heights equal, radio buttons of one
// group exclude each other across panels and move the focus in reading
// order, captions size their buttons, the splitter draws its styles and
// reports the end of a drag, and the check list keeps headings, heights and
// toggles by a click on the item.
#include "UiTestSupport.h"
#include "ui/ControlsCommon.h"
#include "ui/Style.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <tuple>

namespace norvane {
namespace {

/// A shown, active window for tests of focus and keys.
class TShownForm {
public:
  // Focus and key events need an active window, so the constructor waits for activation before a
  // test adds its controls. A failed wait is recorded but does not stop the test.
  TShownForm() {
    fForm.resize(400, 300);
    fForm.show();
    QApplication::setActiveWindow(&fForm);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&fForm));
  }
  // Both accessors give out the member itself. Children created with it as their parent are
  // deleted by Qt together with the form, which is why the tests call new on them and never
  // delete.
  QWidget* operator->() { return &fForm; }
  QWidget* Get() { return &fForm; }

private:
  QWidget fForm;
};

// --- Binder --------------------------------------------------------------------------

TEST(ControlBinderTest, DestinationsTakeTheSourcesHeightAtOnceAndAfterEveryResize) {
  // The binder is declared after these widgets, so it is destroyed before them and never outlives
  // its source.
  QWidget source;
  QWidget first;
  QWidget second;
  source.resize(80, 30);
  source.show(); // a hidden widget hears of its resizes only when it is shown
  TControlBinder binder;
  binder.DestinationControls().Add(&first);
  binder.SetSource(&source);
  EXPECT_EQ(first.height(), 30);
  // A destination added while a source is set takes the height on being added, without waiting for
  // the next resize.
  binder.DestinationControls().Add(&second);
  EXPECT_EQ(second.height(), 30);

  source.resize(80, 120);
  EXPECT_EQ(first.height(), 120);
  EXPECT_EQ(second.height(), 120);

  binder.SetSource(nullptr);
  source.resize(80, 60);
  EXPECT_EQ(first.height(), 120); // without a source the destinations stay

  // The mode changes while there is no source, so the width of 80 has to arrive without the source
  // being resized again.
  binder.SetMode(TControlBinderMode::ApplyWidth);
  binder.SetSource(&source);
  EXPECT_EQ(second.width(), 80);
  {
    // This widget dies at the end of the block while it is still in the binder's list, so the next
    // resize must not reach it through a stale pointer.
    QWidget gone;
    binder.DestinationControls().Add(&gone);
  }
  source.resize(95, 60); // a destination that is gone is skipped
  EXPECT_EQ(first.width(), 95);
}

// --- Radio group ---------------------------------------------------------------------

TEST(RadioButtonGroupTest, ButtonsInDifferentPanelsExcludeEachOtherAndKeepTheirClickEvents) {
  // The panels are children of the form but live on the stack. They are destroyed in reverse
  // order, before the form, so the form never tries to delete them.
  QWidget form;
  QWidget left(&form);
  QWidget right(&form);
  auto* a = new TVellRadioButton(&left);
  auto* b = new TVellRadioButton(&left);
  // Qt's own exclusion of radio buttons works among buttons of one parent. This one has another
  // parent, so only the shared group can make it exclude the first two.
  auto* c = new TVellRadioButton(&right);
  std::vector<std::string> clicks;
  c->OnClick = [&](TVellRadioButton&) { clicks.push_back("c"); };
  TRadioButtonGroup group;
  for (TVellRadioButton* button : {a, b, c})
    button->SetRadioGroup(&group);
  EXPECT_EQ(group.Count(), 3);

  a->setChecked(true);
  b->setChecked(true);
  EXPECT_FALSE(a->isChecked());
  // This goes through the click path and not setChecked, so it tests two things at once: the group
  // unchecks the others, and the button's own OnClick still runs, once.
  c->click();
  EXPECT_TRUE(c->isChecked());
  EXPECT_FALSE(a->isChecked());
  EXPECT_FALSE(b->isChecked());
  EXPECT_EQ(clicks, (std::vector<std::string>{"c"}));
  c->click(); // clicking the checked button again keeps it checked
  EXPECT_TRUE(c->isChecked());

  c->SetRadioGroup(nullptr);
  EXPECT_EQ(group.Count(), 2);
  // Until the line that took it out, checking any member would have unchecked c. Now a is checked
  // and both stay on.
  a->setChecked(true);
  EXPECT_TRUE(c->isChecked()); // it left the group
}

// In the form's coordinates A is at (10,10), B at (200,10), C at (10,50) and D at (200,50), so
// reading order is A, B, C, D. The buttons are created and joined to the group as D, A, C, B, so
// neither of those orders can pass for the right one.
TEST(RadioButtonGroupTest, ArrowKeysMoveInReadingOrderWrapAndSkipHiddenButtons) {
  TShownForm form;
  auto* top = new QWidget(form.Get());
  auto* bottom = new QWidget(form.Get());
  top->setGeometry(0, 0, 400, 40);
  bottom->setGeometry(0, 40, 400, 40);
  std::map<std::string, TVellRadioButton*> buttons;
  for (const auto& [name, parent, x] :
       {std::tuple{"D", bottom, 200}, {"A", top, 10}, {"C", bottom, 10}, {"B", top, 200}}) {
    auto* button = new TVellRadioButton(parent);
    button->SetCaption(name);
    // Each button has y 10 within its own panel. Only the panel's offset of 40 puts C and D in the
    // second row, so positions have to be compared across parents.
    button->move(x, 10);
    button->show();
    buttons[name] = button;
  }
  // The form is already visible, and Qt does not show children added to a visible parent by
  // itself. The buttons become visible only together with their panels.
  top->show();
  bottom->show();
  TRadioButtonGroup group;
  for (const char* name : {"D", "A", "C", "B"})
    buttons[name]->SetRadioGroup(&group);
  // Sets the focus itself before each key, so no check depends on where the one before it left the
  // focus. The result is the widget that has the focus afterwards.
  auto pressFrom = [&](const char* pFrom, Qt::Key pKey) {
    buttons[pFrom]->setFocus();
    QTest::keyClick(buttons[pFrom], pKey);
    return QApplication::focusWidget();
  };
  EXPECT_EQ(pressFrom("B", Qt::Key_Right), buttons["C"]); // end of the first row
  EXPECT_EQ(pressFrom("D", Qt::Key_Down), buttons["A"]);  // the last wraps to the first
  EXPECT_EQ(pressFrom("A", Qt::Key_Left), buttons["D"]);
  // A is the button straight above C, yet B is expected: Up is one step back in the reading order,
  // not a move within a column.
  EXPECT_EQ(pressFrom("C", Qt::Key_Up), buttons["B"]);
  buttons["C"]->hide();
  EXPECT_EQ(pressFrom("B", Qt::Key_Right), buttons["D"]);
}

// --- Captions ----------------------------------------------------------------------------

TEST(CaptionSizeTest, ALongerCaptionWidensTheCheckBoxToTheTextPlus28ScaledPixels) {
  for (int dpi : {96, 144}) {
    SetLogicalDpiForTesting(dpi);
    TVellCheckBox box;
    box.SetCaption("&Include sub-folders of every location");
    // The text is measured without the ampersand, which marks the shortcut letter and takes no
    // room when drawn.
    const int text = box.fontMetrics().horizontalAdvance(
        QStringLiteral("Include sub-folders of every location"));
    EXPECT_EQ(box.width(), text + ScaleToDpi(28, dpi)) << dpi;
    // Narrowing the box by hand shows that sizing hangs on a change of caption: an equal caption
    // must leave the 10 alone, while the size hint still gives the full width.
    box.resize(10, box.height());
    box.SetCaption("&Include sub-folders of every location"); // the same caption: nothing
    EXPECT_EQ(box.width(), 10);
    EXPECT_EQ(box.sizeHint().width(), text + ScaleToDpi(28, dpi)); // what a layout gives it
  }
  SetLogicalDpiForTesting(0);

  TVellRadioButton radio;
  radio.resize(50, 20);
  radio.SetAutoSize(false);
  radio.SetCaption("A caption much longer than the button");
  // Read back after the long caption was set with automatic sizing off. Turning it on must then
  // widen the button at once, with no new caption.
  const int narrow = radio.width();
  radio.SetAutoSize(true);
  EXPECT_GT(radio.width(), narrow);
}

TEST(CaptionSizeTest, SetCheckedWithoutClickChangesTheStateWithoutTheEvent) {
  TVellCheckBox box;
  int clicks = 0;
  box.OnClick = [&](TVellCheckBox&) { ++clicks; };
  box.SetCheckedWithoutClick(true);
  EXPECT_TRUE(box.isChecked());
  EXPECT_EQ(clicks, 0);
  // The quiet call left the box checked, so this is a real change. Unchecking an unchecked box
  // would report nothing.
  box.setChecked(false); // a change by code reports a click too
  EXPECT_EQ(clicks, 1);
}

// --- Splitter -----------------------------------------------------------------------------

/// The handle between the two panes, painted into an image.
QImage HandleImage(TVellSplitter& pSplitter) {
  // QSplitter keeps a hidden handle with index 0, so the one between the first and second pane has
  // index 1.
  QSplitterHandle* handle = pSplitter.handle(1);
  // Grabbing paints the handle afresh, so a style set just before is in the image without waiting
  // for a paint event.
  return handle->grab().toImage();
}

TEST(SplitterTest, TheEmptyStyleWithAGripShowsOnlyTheTenDots) {
  TVellSplitter splitter(Qt::Horizontal);
  splitter.addWidget(new QWidget());
  splitter.addWidget(new QWidget());
  splitter.resize(300, 200);
  splitter.SetStyle(TSplitterStyle::Empty);
  splitter.SetShowGrip(true);
  splitter.show();
  const QImage image = HandleImage(splitter);
  // Dots and line are told apart by exact colour: a row counts as soon as one pixel has the shadow
  // colour, and pixels of the line colour are counted singly.
  const QColor shadow = ToQColor(SystemColor(21));
  const QColor line = ToQColor(splitter.Color());
  std::set<int> rows;
  int linePixels = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) == shadow)
        rows.insert(y);
      if (image.pixelColor(x, y) == line)
        ++linePixels;
    }
  // Each dot's shadow spans two rows: ten dots give ten pairs of rows.
  std::vector<int> starts;
  // The set is sorted, and a row starts a run when the row above it is not in the set: rows 5, 6,
  // 9 and 10 would give the starts 5 and 9. Dots that touched would merge into one run and lower
  // the count.
  for (int y : rows)
    if (!rows.count(y - 1))
      starts.push_back(y);
  EXPECT_EQ(starts.size(), 10u);
  EXPECT_EQ(linePixels, 0);

  splitter.SetShowGrip(false);
  splitter.SetStyle(TSplitterStyle::SingleLine);
  const QImage lined = HandleImage(splitter);
  EXPECT_EQ(lined.pixelColor(lined.width() / 2, lined.height() / 3), line);
  // The line is only in the middle of the handle; its left edge keeps another colour.
  EXPECT_NE(lined.pixelColor(0, lined.height() / 3), line);
}

TEST(SplitterTest, TheEndOfADragIsReported) {
  TShownForm form;
  auto* splitter = new TVellSplitter(Qt::Horizontal, form.Get());
  splitter->addWidget(new QWidget());
  splitter->addWidget(new QWidget());
  splitter->resize(300, 200);
  splitter->show();
  int stops = 0;
  splitter->OnStopSizing = [&](TVellSplitter&) { ++stops; };
  QSplitterHandle* handle = splitter->handle(1);
  // Positions are in the handle's own coordinates. The move alone must report nothing, since the
  // event stands for the end of the drag and comes with the release.
  QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(2, 50));
  QTest::mouseMove(handle, QPoint(30, 50));
  EXPECT_EQ(stops, 0);
  QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(30, 50));
  EXPECT_EQ(stops, 1);
}

// --- Small controls -------------------------------------------------------------------

TEST(SmallControlsTest, TheProductIconIsDrawnAtTheControlsSize) {
  TProductIcon icon;
  icon.resize(102, 102);
  icon.show();
  ASSERT_FALSE(icon.pixmap().isNull());
  // The size is compared in device independent pixels, so the check also holds where the screen
  // has a scale factor.
  EXPECT_EQ(icon.pixmap().deviceIndependentSize().toSize(), QSize(102, 102));
  // An unknown name clears the picture; the old one must not stay.
  icon.SetResourceName("NoSuchPicture");
  EXPECT_TRUE(icon.pixmap().isNull());
}

TEST(SmallControlsTest, TheRoundEditsFrameFollowsTheFocusAndItsCornersAreCut) {
  TShownForm form;
  auto* edit = new TVellRoundEdit(form.Get());
  auto* other = new QLineEdit(form.Get());
  edit->setGeometry(10, 10, 200, 24);
  other->move(10, 50);
  edit->show();
  other->show();
  // The second edit is there to hold the focus, so that the round edit surely lacks it when its
  // plain frame is checked.
  other->setFocus();
  EXPECT_EQ(edit->FrameColor(), FieldFrameColor());
  EXPECT_NE(ToQColor(FieldFrameColor()), ToQColor(clBtnFace)); // it shows on the panel
  edit->setFocus();
  EXPECT_EQ(edit->FrameColor(), clHighlight);
  // The corner lies outside the mask, while (100,12), the middle of the 200 by 24 edit, lies
  // inside it.
  EXPECT_FALSE(edit->mask().contains(QPoint(0, 0)));
  EXPECT_TRUE(edit->mask().contains(QPoint(100, 12)));
}

TEST(SmallControlsTest, TheTransparentControlReportsDownUpAndClickInThatOrder) {
  TTransparentControl control;
  control.resize(50, 50);
  std::vector<std::string> events;
  control.OnMouseDown = [&](TTransparentControl&, Qt::MouseButton, Qt::KeyboardModifiers, QPoint) {
    events.push_back("down");
  };
  control.OnMouseUp = [&](TTransparentControl&, Qt::MouseButton, Qt::KeyboardModifiers, QPoint) {
    events.push_back("up");
  };
  control.OnClick = [&](TTransparentControl&) { events.push_back("click"); };
  control.show();
  QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(events, (std::vector<std::string>{"down", "up", "click"}));
  events.clear();
  QTest::mousePress(&control, Qt::LeftButton, {}, QPoint(10, 10));
  // The release at (80,80) is outside the 50 by 50 control: the button going up is still reported,
  // but it makes no click.
  QTest::mouseRelease(&control, Qt::LeftButton, {}, QPoint(80, 80));
  EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
}

// --- Check group --------------------------------------------------------------------

TEST(CheckGroupTest, HeadingsAreNotCheckableAndAClickBesideTheBoxToggles) {
  TShownForm form;
  auto* list = new TVellCheckGroup(form.Get());
  list->setGeometry(0, 0, 300, 250);
  list->SetItemHeight(24);
  list->SetToggleOnItemClick(true);
  // Two leading slashes make an item a heading. The list shows it without them, while ItemText
  // gives it back with them. Headings count in the indices, so Word is 2 and PNG is 4.
  list->SetItems({"//Documents", "PDF", "Word", "//Pictures", "PNG"});
  list->show();
  std::vector<int> changes;
  // Attached after the items are filled in, so the list of changes holds only what the steps below
  // cause.
  list->OnChange = [&](TVellCheckGroup&, int pIndex) { changes.push_back(pIndex); };

  EXPECT_TRUE(list->IsHeading(0));
  EXPECT_EQ(list->item(0)->text().toStdString(), "Documents");
  EXPECT_EQ(list->ItemText(0), "//Documents");
  EXPECT_EQ(list->Items().size(), 5u);
  EXPECT_EQ(list->visualItemRect(list->item(2)).height(), ScaleToControlDpi(list, 24));
  EXPECT_EQ(FromQColor(list->item(3)->background().color()), RGBColor(0xD3, 0xD3, 0xD3));

  const QRect word = list->visualItemRect(list->item(2));
  // Item views take mouse events on their viewport, and visualItemRect uses the same coordinates.
  // The x of 150 is well to the right of the check box, so only SetToggleOnItemClick can make this
  // toggle.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(150, word.center().y()));
  EXPECT_TRUE(list->Checked(2));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(150, word.center().y()));
  EXPECT_FALSE(list->Checked(2));
  const QRect heading = list->visualItemRect(list->item(3));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(150, heading.center().y()));
  EXPECT_FALSE(list->Checked(3));
  list->SetChecked(4, true);
  // Two clicks on item 2 give two entries, the click on heading 3 gives none, and SetChecked by
  // code is reported like a click.
  EXPECT_EQ(changes, (std::vector<int>{2, 2, 4}));
}

} // namespace
} // namespace norvane
