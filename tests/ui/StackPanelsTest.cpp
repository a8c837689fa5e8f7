// The containers and small controls of the forms: the panel's readable text,
// header look and frame, the round stack panel's frame, the navigation
// entries and area, the page control's change events, the card panel kept in
// step with its entries, the speed button, the size grip, the style settings
// record and unique component names.
#include "UiTestSupport.h"
#include "ui/Component.h"
#include "ui/Form.h" // ui/Panel.h holds a QPointer<TVellAutoHideForm>
#include "ui/ImageList.h"
#include "ui/PageControl.h"
#include "ui/PanelContainers.h"
#include "ui/PanelNavigation.h"
#include "ui/ResizerPanel.h"
#include "ui/SpeedButtonEx.h"
#include "ui/UITypes.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace norvane {

/// A class named as the stack's panels are, for the unique names.
class TPanel : public QWidget {
  Q_OBJECT

public:
  using QWidget::QWidget;
};

namespace {

using test::PumpUntil;

constexpr TColor kBlack = RGBColor(0, 0, 0);
constexpr TColor kNavy = RGBColor(0, 0, 128);
constexpr TColor kYellow = RGBColor(255, 255, 0);
constexpr TColor kWhite = RGBColor(255, 255, 255);

// The font colour is judged against the panel colour: navy gives way to white on black but stays
// on white, and yellow is bright enough to be kept on black.
TEST(VellPanel, DarkTextOnADarkPanelTurnsWhite) {
  QWidget parent;
  auto* panel = new TVellPanel(&parent);
  panel->SetColor(kBlack);
  panel->SetFontColor(kNavy);
  EXPECT_EQ(panel->FontColor(), kWhite);
  panel->SetFontColor(kYellow);
  EXPECT_EQ(panel->FontColor(), kYellow);
  panel->SetColor(kWhite);
  panel->SetFontColor(kNavy);
  EXPECT_EQ(panel->FontColor(), kNavy);
}

TEST(VellPanel, HeaderLookIsBoldAndLargerOnce) {
  QWidget parent;
  QFont nine = parent.font();
  nine.setPointSize(9);
  // The panel takes its font from the parent, so this fixes the base size at 9 whatever the
  // desktop's font is.
  parent.setFont(nine);
  auto* panel = new TVellPanel(&parent);
  panel->SetTextAsHeader(true);
  EXPECT_EQ(panel->font().pointSize(), 11); // round(10.8)
  EXPECT_TRUE(panel->font().bold());
  // The size must come from the plain font, 9 × 1.2 = 10.8. Enlarging the current 11 again would
  // give 13.
  panel->SetTextAsHeader(true); // again: not larger still
  EXPECT_EQ(panel->font().pointSize(), 11);
  // Switching off has to bring back both the size and the weight.
  panel->SetTextAsHeader(false);
  EXPECT_EQ(panel->font().pointSize(), 9);
  EXPECT_FALSE(panel->font().bold());
}

TEST(VellPanel, BorderWidthDrawsAFrameHalfWayToTheOppositeBrightness) {
  TVellPanel panel;
  panel.resize(40, 30);
  panel.SetColor(kWhite);
  panel.SetBorderWidth(2);
  // The frame is drawn only without a border style, so the style is set explicitly here.
  panel.SetBorderStyle(TBorderStyle::bsNone);
  EXPECT_EQ(panel.BorderFrameColor(), RGBColor(127, 127, 127));
  // Grabbing paints the panel without showing it. Column 1 lies inside the 2 pixel frame, and (20,
  // 15) is the middle of the panel. White's opposite is black, and half way between them is 127.
  const QImage picture = panel.grab().toImage();
  const QColor edge = picture.pixelColor(1, 15);
  EXPECT_EQ(FromQColor(edge), RGBColor(127, 127, 127));
  EXPECT_EQ(FromQColor(picture.pixelColor(20, 15)), kWhite);
  // A single border style draws no such frame.
  panel.SetBorderStyle(TBorderStyle::bsSingle);
  EXPECT_EQ(FromQColor(panel.grab().toImage().pixelColor(1, 15)), kWhite);
}

TEST(CompositedPanel, WithoutEraseTheBackgroundIsNotFilled) {
  TCompositedPanel panel;
  EXPECT_TRUE(panel.DoEraseBackGround());
  EXPECT_TRUE(panel.autoFillBackground());
  // Both switches matter: Qt would fill the background by itself if the automatic fill stayed on
  // or the system background were not turned off.
  panel.SetDoEraseBackGround(false);
  EXPECT_FALSE(panel.autoFillBackground());
  EXPECT_TRUE(panel.testAttribute(Qt::WA_NoSystemBackground));
}

TEST(RoundStackPanel, FrameFollowsStateAndStyle) {
  QWidget parent;
  auto* panel = new TRoundStackPanel(&parent, Qt::Horizontal);
  EXPECT_EQ(panel->FrameColor(), ResolveSystemColor(clActiveBorder));
  panel->setEnabled(false);
  EXPECT_EQ(panel->FrameColor(), ResolveSystemColor(clInactiveBorder));
  panel->setEnabled(true);
  // Without a border style the frame takes the window colour, even though the panel is enabled
  // again.
  panel->SetBorderStyle(TBorderStyle::bsNone);
  EXPECT_EQ(panel->FrameColor(), ResolveSystemColor(clWindow));
  auto* first = new QLabel("a");
  auto* second = new QLabel("b");
  panel->AddControl(first);
  panel->AddControl(second);
  // The helper lists the controls in the order they were added, and an index past the last one
  // gives null rather than failing.
  EXPECT_EQ(TFlowPanelHelper::GetControls(panel), (std::vector<QWidget*>{first, second}));
  EXPECT_EQ(TFlowPanelHelper::GetControlAt(panel, 1), second);
  EXPECT_EQ(TFlowPanelHelper::GetControlAt(panel, 2), nullptr);
}

// --- Navigation ----------------------------------------------------------------------

TEST(NavigationPanel, ButtonModeSelectionRemembersTheRightMargin) {
  // Selecting sets the right margin to 0 and keeps the old one, here 12, for the way back.
  TNavigationPanel entry;
  entry.SetMargins(QMargins(3, 3, 12, 3));
  entry.SetSelected(true);
  EXPECT_EQ(entry.Margins().right(), 0);
  entry.SetSelected(false);
  EXPECT_EQ(entry.Margins().right(), 12);
  // -1 stands for nothing remembered; the value is used up once the margin has been restored.
  EXPECT_EQ(entry.OldMarginRight(), -1);
  // A margin of 0 stays remembered as 0, neither restored nor forgotten.
  entry.SetMargins(QMargins(3, 3, 0, 3));
  entry.SetSelected(true);
  entry.SetSelected(false);
  EXPECT_EQ(entry.Margins().right(), 0);
  EXPECT_EQ(entry.OldMarginRight(), 0);
}

TEST(NavigationPanel, RenameThroughF2OnlyWhenEditable) {
  int asked = 0;
  std::string title;
  std::string prompt;
  bool confirm = false;
  // The query is a hook shared by all entries. This one answers in place of a dialog and refers to
  // local variables, so the former query must be put back before the test ends.
  TCaptionQuery previous = SetNavigationCaptionQuery(
      [&](QWidget*, const std::string& pTitle, const std::string& pPrompt, std::string& pValue) {
        ++asked;
        title = pTitle;
        prompt = pPrompt;
        // The new name is written even when the answer is no, which shows that a cancelled rename
        // drops the text.
        pValue = "Network shares";
        return confirm;
      });
  TNavigationPanel entry;
  entry.SetCaption("Drives");
  int renamed = 0;
  entry.OnEditCaption = [&](TNavigationPanel&) { ++renamed; };
  // Not editable by default: F2 must not even ask.
  QTest::keyClick(&entry, Qt::Key_F2);
  EXPECT_EQ(asked, 0);
  entry.SetEditable(true);
  QTest::keyClick(&entry, Qt::Key_F2); // cancelled
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(entry.Caption(), "Drives");
  EXPECT_EQ(renamed, 0);
  EXPECT_EQ(title, "Rename \"Drives\"");
  EXPECT_EQ(prompt, "Please enter a new Name for \"Drives\"");
  // The same key now gets a yes: the caption is taken over and the event runs once.
  confirm = true;
  QTest::keyClick(&entry, Qt::Key_F2);
  EXPECT_EQ(entry.Caption(), "Network shares");
  EXPECT_EQ(renamed, 1);
  SetNavigationCaptionQuery(std::move(previous));
}

TEST(NavigationPanel, CheckedByCodeRunsNoClick) {
  TNavigationPanel entry;
  int clicks = 0;
  entry.OnClick = [&](TNavigationPanel&) { ++clicks; };
  // Setting the state leaves OnClick silent, while the space key below runs it and turns the state
  // from checked to unchecked.
  entry.SetChecked(true);
  EXPECT_TRUE(entry.Checked());
  EXPECT_EQ(clicks, 0);
  // Space activates and toggles.
  QTest::keyClick(&entry, Qt::Key_Space);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(entry.Checked());
}

TEST(NavigationPanel, ActivatingShowsItsCardOrPageOnce) {
  QWidget form;
  auto* row = new QWidget(&form);
  auto* cards = new TVellCardPanel(&form);
  auto* drives = new QWidget();
  auto* webdav = new QWidget();
  cards->addWidget(drives);
  cards->addWidget(webdav);
  auto* first = new TNavigationPanel(row);
  // The focus control is the link between entry and card; it is set before the card panel gets the
  // row, so that the panel can match the two.
  first->SetFocusControl(drives);
  auto* second = new TNavigationPanel(row);
  second->SetFocusControl(webdav);
  // Handing over the row already selects the entry of the card in front, with no click needed.
  cards->SetTabPanel(row);
  EXPECT_TRUE(first->Selected());
  int clicks = 0;
  second->OnClick = [&](TNavigationPanel&) { ++clicks; };
  // One call has to do everything: bring the card to the front, move the selection from the first
  // entry to the second and run OnClick a single time.
  second->DoClick();
  EXPECT_EQ(cards->currentWidget(), webdav);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(second->Selected());
  EXPECT_FALSE(first->Selected());
  // A card chosen by code selects its entry.
  std::vector<std::pair<QWidget*, QWidget*>> changes;
  // Attached only now, so the switch made by the click above is not in the list. The expected pair
  // is the card left, then the card entered.
  cards->OnCardChange = [&](TVellCardPanel&, QWidget* pPrevious, QWidget* pNext) {
    changes.emplace_back(pPrevious, pNext);
  };
  cards->setCurrentWidget(drives);
  EXPECT_TRUE(first->Selected());
  EXPECT_FALSE(second->Selected());
  EXPECT_EQ(changes, (std::vector<std::pair<QWidget*, QWidget*>>{{webdav, drives}}));
  // A page of the program's page control.
  TVellPageControl pages;
  auto* search = new QWidget();
  auto* options = new QWidget();
  pages.addTab(search, "Search");
  pages.addTab(options, "Options");
  int changed = 0;
  pages.OnChange = [&](TVellPageControl&) { ++changed; };
  TNavigationPanel entry;
  // This entry belongs to no row and no card panel; its focus control is a tab page, and
  // activating it must turn the page control to that page.
  entry.SetFocusControl(options);
  entry.DoClick();
  EXPECT_EQ(pages.ActivePage(), options);
  EXPECT_EQ(changed, 1);
}

TEST(NavigationPanel, AutoWidthHasAMinimumForShortCaptions) {
  TNavigationPanel entry;
  entry.SetShowCheckbox(false);
  entry.SetCaption("C");
  entry.SetAutoWidth(true);
  // For a short caption the text part counts as 20 pixels, plus 6 of padding. The two are scaled
  // separately, because scaling 26 at once could round differently.
  EXPECT_EQ(entry.width(), ScaleToControlDpi(&entry, 20) + ScaleToControlDpi(&entry, 6));
  entry.SetShowCheckbox(true);
  // With the check box shown, its width comes on top of the minimum.
  EXPECT_EQ(entry.width(), ScaleToControlDpi(&entry, 26) + entry.CheckBox()->width());
  const std::string longCaption = "Amazon S3 and Azure blob storage";
  entry.SetCaption(longCaption);
  // Once the caption is wider than the minimum, its measured width takes the place of the 20; the
  // padding and the check box stay.
  EXPECT_EQ(entry.width(),
            entry.fontMetrics().horizontalAdvance(QString::fromStdString(longCaption)) +
                ScaleToControlDpi(&entry, 6) + entry.CheckBox()->width());
}

TEST(NavigationPanel, BadgeStandsThreePixelsFromTopAndRight) {
  TNavigationPanel entry;
  entry.resize(200, 60);
  // Without a highlight text there is no badge, so the rectangle is empty.
  EXPECT_TRUE(entry.BadgeRect().isEmpty());
  // Texts of different lengths show that the right edge stays put and the badge grows to the left.
  for (const char* text : {"3", "New", "1,204 found"}) {
    entry.SetHighlightText(text);
    const QRect badge = entry.BadgeRect();
    const int p = ScaleToControlDpi(&entry, 3);
    EXPECT_EQ(badge.top(), p) << text;
    // left + width = Width - w - 6p + w + 5p: p left of the right edge.
    EXPECT_EQ(badge.left() + badge.width(), entry.width() - p) << text;
  }
}

TEST(NavigationPanel, HotShadeAndSelectionColours) {
  TNavigationPanel entry;
  entry.SetColor(kWhite);
  EXPECT_EQ(entry.BackgroundColor(), kWhite);
  // Enter and leave are sent by hand, so the result does not depend on where the real pointer is.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&entry, &enter);
  EXPECT_EQ(entry.BackgroundColor(), RGBColor(229, 229, 229));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&entry, &leave);
  EXPECT_EQ(entry.BackgroundColor(), kWhite);
  // This is the selection colour of the mode an entry starts in; in Tab mode it is the window
  // colour instead.
  EXPECT_EQ(entry.SelectionColor(), RGBColor(77, 131, 184));
  entry.SetMode(TNavigationPanelMode::Tab);
  EXPECT_EQ(entry.SelectionColor(), ResolveSystemColor(clWindow));
  // The progress bar exists only while work is in progress. A pointer to it must not be kept, as
  // it is null again afterwards.
  entry.SetInProgress(true);
  ASSERT_NE(entry.ProgressBar(), nullptr);
  entry.SetInProgress(false);
  EXPECT_EQ(entry.ProgressBar(), nullptr);
}

TEST(NavigationArea, StackOrderAndTheGripResizes) {
  QWidget form;
  auto* layout = new QHBoxLayout(&form);
  auto* area = new TNavigationArea(&form);
  layout->addWidget(area);
  // The neighbour takes the remaining width and can give way when the area is made wider.
  layout->addWidget(new QWidget(&form), 1);
  std::vector<TNavigationPanel*> entries;
  for (const char* caption : {"Drives", "Directory", "WebDAV"}) {
    auto* entry = new TNavigationPanel();
    entry->SetCaption(caption);
    area->AddControl(entry);
    entries.push_back(entry);
  }
  EXPECT_EQ(area->GetControlIndex(entries[2]), 2);
  area->SetControlIndex(entries[2], 99); // limited to the last position
  EXPECT_EQ(area->GetControlIndex(entries[2]), 2);
  // Moving the last entry to the front pushes the others back by one, so the first now stands at
  // 1.
  area->SetControlIndex(entries[2], 0);
  EXPECT_EQ(area->GetControlIndex(entries[2]), 0);
  EXPECT_EQ(area->GetControlIndex(entries[0]), 1);
  area->SetSpacing(4);
  EXPECT_EQ(area->Spacing(), 4);

  form.resize(600, 300);
  area->setFixedWidth(180);
  form.show();
  ASSERT_TRUE(PumpUntil([&] { return area->isVisible(); }));
  // Drag the right edge strip, over the content panel, 40 pixels right.
  QWidget* content = area->ContentPanel();
  // The content panel covers the area and receives the mouse, so a point 3 pixels inside the
  // area's right edge is converted to the panel's coordinates.
  const QPoint grip = content->mapFrom(area, QPoint(area->width() - 3, 20));
  QTest::mousePress(content, Qt::LeftButton, {}, grip);
  // The event names no changed button but the left one as held, as a drag does. The 40 pixels are
  // added to the width: 180 + 40 = 220.
  QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(40, 0)),
                   QPointF(content->mapToGlobal(grip + QPoint(40, 0))), Qt::NoButton,
                   Qt::LeftButton, {});
  QApplication::sendEvent(content, &move);
  QTest::mouseRelease(content, Qt::LeftButton, {}, grip + QPoint(40, 0));
  EXPECT_EQ(area->width(), 220);
  // A press away from the strip does not resize.
  QTest::mousePress(content, Qt::LeftButton, {}, QPoint(10, 20));
  // Released 50 pixels further right, but the press at x = 10 was outside the strip, so the width
  // stays at 220.
  QTest::mouseRelease(content, Qt::LeftButton, {}, QPoint(60, 20));
  EXPECT_EQ(area->width(), 220);
}

// --- Page control --------------------------------------------------------------------

TEST(VellPageControl, ChangeEventOnlyForARealSwitch) {
  TVellPageControl pages;
  pages.addTab(new QWidget(), "One");
  pages.addTab(new QWidget(), "Two");
  int changes = 0;
  // Attached after the tabs were added; the first page is already in front, so index 0 is no
  // switch and index 1 is one.
  pages.OnChange = [&](TVellPageControl&) { ++changes; };
  pages.SetActivePageIndex(0);
  EXPECT_EQ(changes, 0);
  pages.SetActivePageIndex(1);
  EXPECT_EQ(changes, 1);
  // While loading, the switch from 1 back to 0 is a real one and still reports nothing.
  pages.SetLoading(true);
  pages.SetActivePageIndex(0);
  EXPECT_EQ(changes, 1);
}

TEST(VellPageControl, ImageIndexZeroShowsNoImage) {
  TVellImageCollection images;
  // Three pictures, so that 0 and 2 are both valid positions: page Zero lacks an icon because of
  // the rule, not for want of a picture.
  for (int i = 0; i < 3; ++i) {
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    images.Add("image", {picture});
  }
  TVellPageControl pages;
  auto* zero = new QWidget();
  // The page carries its image number as a property of its own, set before the page is added.
  zero->setProperty("imageIndex", 0);
  auto* two = new QWidget();
  two->setProperty("imageIndex", 2);
  pages.addTab(zero, "Zero");
  pages.addTab(two, "Two");
  pages.SetImages(&images);
  EXPECT_EQ(pages.TabImageIndex(0), -1);
  EXPECT_TRUE(pages.tabIcon(0).isNull());
  EXPECT_EQ(pages.TabImageIndex(1), 2);
  EXPECT_FALSE(pages.tabIcon(1).isNull());
  const QImage inactive = pages.GetTabAsBitmap(10, 8, false);
  const QImage active = pages.GetTabAsBitmap(10, 8, true);
  // An inactive tab's background is 41 lower than the active one's in red, green and blue alike.
  EXPECT_EQ(FromQColor(inactive.pixelColor(0, 0)),
            TColorHelper::IncreaseRgbValues(FromQColor(active.pixelColor(0, 0)), -41, -41, -41));
}

// --- Speed button, grip, style settings, names ---------------------------------------

TEST(VellSpeedButton, ButtonsForActionsJoinTheRowInOrder) {
  QWidget toolbar;
  auto* row = new QHBoxLayout(&toolbar);
  // The stretch is in the row first. New buttons must go in front of it, and behind the buttons
  // already there, which gives 0 and 1.
  row->addStretch(1);
  QAction refresh("Refresh", &toolbar);
  QAction stop("Stop", &toolbar);
  // Disabled before the button is made, to see that the button takes over the action's state.
  stop.setEnabled(false);
  TVellSpeedButton* first = TVellSpeedButton::CreateForAction(&refresh, &toolbar);
  TVellSpeedButton* second = TVellSpeedButton::CreateForAction(&stop, &toolbar);
  EXPECT_EQ(row->indexOf(first), 0);
  EXPECT_EQ(row->indexOf(second), 1);
  EXPECT_TRUE(first->Flat());
  // The action's caption is not shown on the button.
  EXPECT_TRUE(first->text().isEmpty());
  EXPECT_FALSE(second->isEnabled());
  toolbar.show();
  // Positions are valid only after the layout has run, hence the wait.
  ASSERT_TRUE(PumpUntil([&] { return second->geometry().left() > first->geometry().left(); }));
}

TEST(VellSpeedButton, RoundedButtonShadesWhileHot) {
  TVellSpeedButton button;
  button.SetStyle(TPanelStyle::Rounded);
  // Compared with itself rather than with a fixed colour: leaving must bring back exactly the
  // shade from before.
  const TColor normal = button.RoundedBackgroundColor();
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(&button, &enter);
  EXPECT_NE(button.RoundedBackgroundColor(), normal);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &leave);
  EXPECT_EQ(button.RoundedBackgroundColor(), normal);
}

TEST(ResizerGrip, AttachedGripSitsInTheCornerAndResizes) {
  QWidget popup;
  popup.resize(300, 200);
  TResizerGrip* grip = new TResizerGrip();
  // Attaching makes the popup the grip's parent, so the popup also deletes it.
  grip->SetResizeComponent(&popup);
  EXPECT_EQ(grip->parentWidget(), &popup);
  // The grip is 19 pixels wide and keeps 4 pixels from the edges: 300 - 19 - 4 = 277 and 200 - 19
  // - 4 = 177.
  EXPECT_EQ(grip->pos(), QPoint(277, 177));
  EXPECT_EQ(grip->size(), QSize(19, 19));
  popup.show();
  QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(5, 5));
  // From (5, 5) to (35, 25) is 30 to the right and 20 down, which turns 300 × 200 into 330 × 220.
  QMouseEvent move(QEvent::MouseMove, QPointF(35, 25), grip->mapToGlobal(QPointF(35, 25)),
                   Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(grip, &move);
  QTest::mouseRelease(grip, Qt::LeftButton, {}, QPoint(35, 25));
  EXPECT_EQ(popup.size(), QSize(330, 220));
  EXPECT_EQ(grip->pos(), QPoint(307, 197)); // still in the corner
}

TEST(CustomStyleSettings, FromAPainterOrBlackOnWhite) {
  // Without a painter the defaults apply. The selected colours are the system colour constants
  // themselves, not yet resolved to RGB.
  const TCustomStyleSettings plain = TCustomStyleSettings::Create();
  EXPECT_EQ(plain.FontColor, kBlack);
  EXPECT_EQ(plain.BackGroundColor, kWhite);
  EXPECT_EQ(plain.FontColorSelected, clWindow);
  EXPECT_EQ(plain.BackGroundColorSelected, clHighlight);
  EXPECT_EQ(plain.FontColorTextHint, RGBColor(128, 128, 128));
  // The image only gives the painter something to work on; nothing is drawn, so its pixels are
  // left unset.
  QImage image(4, 4, QImage::Format_ARGB32);
  QPainter painter(&image);
  QFont font = painter.font();
  font.setItalic(true);
  painter.setFont(font);
  painter.setPen(QColor(10, 20, 30));
  painter.setBrush(QColor(200, 210, 220));
  // The pen gives the font colour, the brush the background, and the painter's font the style,
  // which is used for selected text as well.
  TCustomStyleSettings settings = TCustomStyleSettings::Create(&painter);
  EXPECT_EQ(settings.FontColor, RGBColor(10, 20, 30));
  EXPECT_EQ(settings.BackGroundColor, RGBColor(200, 210, 220));
  EXPECT_TRUE(settings.FontStyle.Contains(TFontStyle::fsItalic));
  EXPECT_EQ(settings.FontStyleSelected, settings.FontStyle);
  settings.FontColor = RGBColor(1, 2, 3);
  settings.FontStyle = TFontStyles{TFontStyle::fsBold};
  // Applying replaces the whole style: bold comes in and the painter's earlier italic goes.
  settings.ApplyTo(painter);
  EXPECT_EQ(FromQColor(painter.pen().color()), RGBColor(1, 2, 3));
  EXPECT_TRUE(painter.font().bold());
  EXPECT_FALSE(painter.font().italic());
}

TEST(ComponentHelper, UniqueNamesCountOnFromTwo) {
  QWidget owner;
  // The base name is the class name without its namespace. Names are unique among the children of
  // one owner, so all three get the same one.
  auto* first = new TPanel(&owner);
  auto* second = new TPanel(&owner);
  auto* third = new TPanel(&owner);
  TComponentHelper::SetUniqueName(*first);
  TComponentHelper::SetUniqueName(*second);
  EXPECT_EQ(first->objectName(), "TPanel");
  EXPECT_EQ(second->objectName(), "TPanel2");
  // Asking for a name does not assign it: the third panel is still unnamed when it is asked again
  // with another base below.
  EXPECT_EQ(TComponentHelper::GetUniqueName(*third), "TPanel3");
  // The component that holds the name keeps it.
  EXPECT_EQ(TComponentHelper::GetUniqueName(*first), "TPanel");
  // A base name given by the caller replaces the class name and gets no number while it is free.
  EXPECT_EQ(TComponentHelper::GetUniqueName(*third, "Header"), "Header");
  // Without an owner there are no siblings to clash with, so the plain name is free even though
  // another panel bears it.
  TPanel alone;
  EXPECT_EQ(TComponentHelper::GetUniqueName(alone), "TPanel");
}

} // namespace
} // namespace norvane

#include "StackPanelsTest.moc"
