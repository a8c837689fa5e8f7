// The ribbon short of width: its groups give room from the right-most one on
// (large buttons become small, then small buttons show their image only,
// then whole groups, the smallest first, collapse into one button with a
// pop-up; a step that frees more than was missing lets the groups take back
// what still fits), come back when
// the ribbon widens, never cut a group's caption, and keep every control of
// a collapsed group reachable in its pop-up, by the mouse and by key tips;
// a control that grows later makes them give room again.
#include "UiTestSupport.h"
#include "tests/support/RibbonClipping.h"
#include "ui/Ribbon.h"
#include "ui/detail/RibbonWidgets.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane {
namespace {

using test::PumpUntil;

// Command ids of the test layouts.
enum : int {
  kTabRow = 2,
  kTabMixed = 3,
  kTabSizes = 4,
  kFirstSizesGroup = 14, // three groups of unequal size: 14 to 16
  kFirstSizesButton = 200,
  kFirstRowGroup = 10, // four groups of seven large buttons each: 10 to 13
  kFirstRowButton = 100,
  kGrpShow = 20,
  kGrpFilter = 21,
  kGrpValues = 22,
  kPreview = 30,
  kIncludeFolders = 31,
  kWidth = 32,
  kUnit = 33,
  kKinds = 34,
  kFontSize = 35,
  kFontSmall = 36,
  kFontLarge = 37,
  kRefresh = 38,
  kRescan = 39,
  kHiddenFiles = 40,
};

const char* const kRowCaptions[] = {"Open file", "Save copy",  "Move item", "Copy path",
                                    "Send mail", "Print list", "Show info"};

QString RowAction(int pGroup, int pButton) {
  return QStringLiteral("Row%1Button%2").arg(pGroup).arg(pButton);
}

// The large buttons of the groups of the tab "Sizes", left to right: the
// largest stands in the middle, the smallest at the left.
const int kSizesButtons[] = {10, 28, 19};

QString SizesAction(int pGroup, int pButton) {
  return QStringLiteral("Sizes%1Button%2").arg(pGroup).arg(pButton);
}

void RegisterScalingRibbon() {
  using K = TRibbonControlKind;
  using S = TRibbonControlSize;
  auto table = std::make_shared<TRibbonMarkupElementList>("ScalingRibbon");
  table->Add({"TabRow", kTabRow});
  table->Add({"TabMixed", kTabMixed});
  table->Add({"TabSizes", kTabSizes});
  auto layout = std::make_shared<TRibbonLayout>();
  layout->ResourceName = "ScalingRibbon";
  TRibbonTab row{kTabRow, "&Row", {}};
  for (int group = 0; group < 4; ++group) {
    const int groupId = kFirstRowGroup + group;
    table->Add({fmt::format("GrpRow{}", group), groupId});
    TRibbonGroup box{groupId, fmt::format("Row {}", group + 1), {}, 0x1};
    for (int button = 0; button < 7; ++button) {
      const int id = kFirstRowButton + group * 10 + button;
      table->Add({RowAction(group, button).toStdString(), id});
      box.Controls.push_back({K::rckButton, id, S::rcsLarge, "star", {}, {}, 0, false});
    }
    row.Groups.push_back(box);
  }
  TRibbonTab sizes{kTabSizes, "&Sizes", {}};
  for (int group = 0; group < 3; ++group) {
    const int groupId = kFirstSizesGroup + group;
    table->Add({fmt::format("GrpSizes{}", group), groupId});
    TRibbonGroup box{groupId, fmt::format("Part {}", group + 1), {}, 0x1};
    for (int button = 0; button < kSizesButtons[group]; ++button) {
      const int id = kFirstSizesButton + group * 100 + button;
      table->Add({SizesAction(group, button).toStdString(), id});
      box.Controls.push_back({K::rckButton, id, S::rcsLarge, "star", {}, {}, 0, false});
    }
    sizes.Groups.push_back(box);
  }
  for (const auto& [name, id] :
       std::vector<std::pair<const char*, int>>{{"GrpShow", kGrpShow},
                                                {"GrpFilter", kGrpFilter},
                                                {"GrpValues", kGrpValues},
                                                {"PreviewAction", kPreview},
                                                {"IncludeFoldersAction", kIncludeFolders},
                                                {"WidthAction", kWidth},
                                                {"UnitAction", kUnit},
                                                {"KindsAction", kKinds},
                                                {"FontSizeAction", kFontSize},
                                                {"FontSmallAction", kFontSmall},
                                                {"FontLargeAction", kFontLarge},
                                                {"RefreshAction", kRefresh},
                                                {"RescanAction", kRescan},
                                                {"HiddenFilesAction", kHiddenFiles}})
    table->Add({name, id});
  TRibbonTab mixed{kTabMixed, "&Mixed", {}};
  mixed.Groups.push_back(
      {kGrpShow,
       "Show or hide",
       {{K::rckToggleButton, kPreview, S::rcsLarge, "preview", {}, {}, 0, false},
        {K::rckDropDownButton,
         kFontSize,
         S::rcsLarge,
         "font",
         "Font size",
         {{K::rckToggleButton, kFontSmall, S::rcsSmall, "font", {}, {}, 0, false},
          {K::rckToggleButton, kFontLarge, S::rcsSmall, "font", {}, {}, 0, false}},
         0,
         false},
        {K::rckCheckBox, kHiddenFiles, S::rcsSmall, {}, {}, {}, 0, false}},
       0x1});
  mixed.Groups.push_back({kGrpFilter,
                          "Filter",
                          {{K::rckCheckBox, kIncludeFolders, S::rcsSmall, {}, {}, {}, 0, false},
                           {K::rckSplitButton,
                            kRefresh,
                            S::rcsSmall,
                            "refresh",
                            {},
                            {{K::rckButton, kRescan, S::rcsSmall, "rescan", {}, {}, 0, false}},
                            0,
                            false},
                           {K::rckGallery, kKinds, S::rcsSmall, "groups", {}, {}, 0, false}},
                          0x1});
  mixed.Groups.push_back({kGrpValues,
                          "Values",
                          {{K::rckSpinner,
                            kWidth,
                            S::rcsSmall,
                            {},
                            {},
                            {{K::rckComboBox, kUnit, S::rcsSmall, {}, {}, {}, 0, false}},
                            0,
                            false}},
                          0x1});
  layout->Tabs = {row, mixed, sizes};
  TRibbonMarkupElementList::Register(table);
  TRibbonLayout::Register(layout);
}

class RibbonScalingTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterScalingRibbon();
    fWindow = std::make_unique<QWidget>();
    auto* rows = new QVBoxLayout(fWindow.get());
    rows->setContentsMargins(0, 0, 0, 0);
    fRibbon = new TRibbon(fWindow.get());
    rows->addWidget(fRibbon);
    rows->addStretch(1);
    for (int group = 0; group < 4; ++group)
      for (int button = 0; button < 7; ++button) {
        auto* action = new QAction(kRowCaptions[button], fWindow.get());
        action->setObjectName(RowAction(group, button));
      }
    for (int group = 0; group < 3; ++group)
      for (int button = 0; button < kSizesButtons[group]; ++button) {
        auto* action = new QAction(kRowCaptions[button % 7], fWindow.get());
        action->setObjectName(SizesAction(group, button));
      }
    for (const auto& [name, caption] : std::vector<std::pair<const char*, const char*>>{
             {"PreviewAction", "&Preview pane"},
             {"IncludeFoldersAction", "Include f&olders"},
             {"FontSizeAction", "Font &size"},
             {"FontSmallAction", "&Small"},
             {"FontLargeAction", "&Large"},
             {"RefreshAction", "Re&fresh"},
             {"RescanAction", "R&escan"},
             {"HiddenFilesAction", "Show &hidden files"}}) {
      auto* action = new QAction(caption, fWindow.get());
      action->setObjectName(name);
    }
    for (const char* name : {"PreviewAction", "IncludeFoldersAction", "HiddenFilesAction"})
      Action(name)->setCheckable(true);
    fKinds = new TRibbonCollectionAction(fWindow.get());
    fKinds->setObjectName("KindsAction");
    fKinds->SetItems({{"Documents", {}, 0, {}}, {"Pictures", {}, 0, {}}, {"Music", {}, 0, {}}});
    fUnit = new TRibbonCollectionAction(fWindow.get());
    fUnit->setObjectName("UnitAction");
    fUnit->SetItems({{"Bytes", {}, 0, {}}, {"KB", {}, 0, {}}});
    ASSERT_TRUE(fRibbon->Load("ScalingRibbon"));
    fWindow->resize(2400, 300);
    fWindow->show();
    QApplication::setActiveWindow(fWindow.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(fWindow.get()));
  }

  QAction* Action(const char* pName) const { return fWindow->findChild<QAction*>(pName); }

  detail::TRibbonPanel& Panel() const {
    auto* panel = dynamic_cast<detail::TRibbonPanel*>(fRibbon->findChild<QWidget*>("RibbonPanel"));
    EXPECT_NE(panel, nullptr);
    return *panel;
  }

  /// The width the groups have between the panel's margins.
  int Room() const {
    const QMargins margins = Panel().layout()->contentsMargins();
    return Panel().width() - margins.left() - margins.right();
  }

  /// Makes the ribbon so wide that the groups have pRoom pixels.
  void SetRoom(int pRoom) {
    const QMargins margins = Panel().layout()->contentsMargins();
    fWindow->resize(pRoom + margins.left() + margins.right(), 300);
    ASSERT_TRUE(PumpUntil([&] { return Room() == pRoom; })) << Room() << " for " << pRoom;
    QCoreApplication::processEvents();
  }

  std::vector<int> Levels() const {
    std::vector<int> levels;
    for (const auto& [group, level] : test::RibbonGroupLevels(*fRibbon))
      levels.push_back(level);
    return levels;
  }

  std::vector<std::string> Clipped() const { return test::RibbonClipped(*fRibbon); }

  std::unique_ptr<QWidget> fWindow;
  TRibbon* fRibbon = nullptr;
  TRibbonCollectionAction* fKinds = nullptr;
  TRibbonCollectionAction* fUnit = nullptr;
};

TEST_F(RibbonScalingTest, GroupsGiveRoomFromTheRightInStepsAndComeBackWhenWider) {
  ASSERT_EQ(Levels(), (std::vector<int>{0, 0, 0, 0})) << "2400 pixels are room enough";
  // The width of one group at each level (the four are alike): every step
  // makes it narrower, or the table below would not show the steps.
  const detail::TRibbonGroupBox& first = *Panel().Groups().front();
  std::vector<int> w;
  for (int level = 0; level <= detail::TRibbonGroupBox::cCollapsed; ++level)
    w.push_back(first.WidthAt(level));
  ASSERT_TRUE(w[0] > w[1] && w[1] > w[2] && w[2] > w[3]) << fmt::format("{}", fmt::join(w, " "));
  struct TRow {
    int Room;
    std::vector<int> Levels;
  };
  const std::vector<TRow> rows{
      {4 * w[0], {0, 0, 0, 0}},
      {4 * w[0] - 1, {0, 0, 0, 1}}, // the right-most group first
      {2 * w[0] + 2 * w[1], {0, 0, 1, 1}},
      {4 * w[1], {1, 1, 1, 1}},
      {4 * w[1] - 1, {1, 1, 1, 2}}, // small buttons lose their captions
      {w[1] + 3 * w[2], {1, 2, 2, 2}},
      {4 * w[2], {2, 2, 2, 2}},
      {4 * w[2] - 1, {2, 2, 2, 3}}, // then groups collapse
      {w[2] + 3 * w[3], {2, 3, 3, 3}},
      {4 * w[3], {3, 3, 3, 3}},
      {4 * w[1], {1, 1, 1, 1}}, // wider again: they come back
      {4 * w[0] + 50, {0, 0, 0, 0}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(fmt::format("room {}", row.Room));
    SetRoom(row.Room);
    EXPECT_EQ(Levels(), row.Levels);
    EXPECT_EQ(Clipped(), std::vector<std::string>());
  }
  // With less room than even the collapsed groups need, their captions end
  // in "…" to share it (and only then).
  SetRoom(4 * w[3]);
  std::vector<int> collapsed;
  for (detail::TRibbonGroupBox* group : Panel().Groups())
    collapsed.push_back(group->CollapsedButton()->width());
  SetRoom(4 * w[3] - 40);
  EXPECT_EQ(Levels(), (std::vector<int>{3, 3, 3, 3}));
  int total = 0;
  for (size_t i = 0; i < Panel().Groups().size(); ++i) {
    total += Panel().Groups()[i]->width();
    EXPECT_LT(Panel().Groups()[i]->CollapsedButton()->width(), collapsed[i]);
  }
  EXPECT_LE(total, Room());
  SetRoom(4 * w[3]);
  for (size_t i = 0; i < Panel().Groups().size(); ++i)
    EXPECT_EQ(Panel().Groups()[i]->CollapsedButton()->width(), collapsed[i]);
  EXPECT_EQ(Clipped(), std::vector<std::string>());
}

// Buttons become smaller from the right-most group on, but whole groups
// collapse the smallest first: the largest, with the most commands, stays
// open longest.
TEST_F(RibbonScalingTest, GroupsCollapseTheSmallestFirstAndTheLargestLast) {
  ASSERT_TRUE(fRibbon->SetActiveTab(kTabSizes));
  std::vector<std::vector<int>> w;
  for (const detail::TRibbonGroupBox* group : Panel().Groups()) {
    w.emplace_back();
    for (int level = 0; level <= detail::TRibbonGroupBox::cCollapsed; ++level)
      w.back().push_back(group->WidthAt(level));
    ASSERT_TRUE(w.back()[0] > w.back()[1] && w.back()[1] > w.back()[2] &&
                w.back()[2] > w.back()[3])
        << fmt::format("{}", fmt::join(w.back(), " "));
  }
  ASSERT_EQ(w.size(), 3u);
  ASSERT_TRUE(w[0][0] < w[2][0] && w[2][0] < w[1][0]) << "smallest left, largest in the middle";
  // Collapsing the largest gains more than the smallest: the room below
  // has the largest collapse while the smallest could stay.
  ASSERT_GT(w[1][2] - w[1][3], w[0][2] - w[0][3]);
  auto room = [&w](int pLeft, int pMiddle, int pRight) {
    return w[0][static_cast<size_t>(pLeft)] + w[1][static_cast<size_t>(pMiddle)] +
           w[2][static_cast<size_t>(pRight)];
  };
  // So do the largest's captions.
  ASSERT_LT(room(1, 2, 1), room(1, 1, 2));
  struct TRow {
    int Room;
    std::vector<int> Levels;
  };
  const std::vector<TRow> rows{
      {room(0, 0, 0), {0, 0, 0}},
      {room(0, 0, 0) - 1, {0, 0, 1}}, // buttons: the right-most group first
      // The largest's buttons as images free more than was missing: the
      // right-most, which lost its captions first, takes them back.
      {room(1, 2, 1), {1, 2, 1}},
      {room(2, 2, 2), {2, 2, 2}},
      {room(2, 2, 2) - 1, {3, 2, 2}}, // groups: the smallest first
      {room(3, 2, 3), {3, 2, 3}},
      {room(3, 3, 3), {3, 3, 3}}, // the largest last
      // What the largest gave up is more than was missing: the others
      // take back what fits of it, from the left.
      {room(2, 3, 3), {2, 3, 3}},
      {room(3, 2, 3), {3, 2, 3}}, // and the largest is back first
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(fmt::format("room {}", row.Room));
    SetRoom(row.Room);
    EXPECT_EQ(Levels(), row.Levels);
    EXPECT_EQ(Clipped(), std::vector<std::string>());
  }
}

TEST_F(RibbonScalingTest, EveryControlOfACollapsedGroupIsInItsPopupAndRunsItsCommand) {
  ASSERT_TRUE(fRibbon->SetActiveTab(kTabMixed));
  SetRoom(200);
  ASSERT_EQ(Levels(), (std::vector<int>{3, 3, 3}));
  EXPECT_FALSE(fRibbon->IsCommandVisible(kPreview)) << "in the closed pop-up";
  auto open = [&](int pGroup) -> QWidget* {
    auto* group = dynamic_cast<detail::TRibbonGroupBox*>(fRibbon->ControlOf(pGroup));
    if (!group || !group->CollapsedButton()->isVisible())
      return nullptr;
    QTest::mouseClick(group->CollapsedButton(), Qt::LeftButton);
    return group->Popup()->isVisible() ? group->Popup() : nullptr;
  };
  int runs = 0;
  auto count = [&runs](QAction* pAction) {
    QObject::connect(pAction, &QAction::triggered, [&runs] { ++runs; });
  };
  for (const char* name : {"PreviewAction", "IncludeFoldersAction", "RefreshAction", "RescanAction",
                           "FontSmallAction"})
    count(Action(name));

  // A toggle button: it runs, and the pop-up closes as a menu would.
  QWidget* popup = open(kGrpShow);
  ASSERT_NE(popup, nullptr);
  QWidget* preview = fRibbon->ControlOf(kPreview);
  ASSERT_TRUE(preview && popup->isAncestorOf(preview) && preview->isVisible());
  EXPECT_EQ(preview->width(), preview->sizeHint().width()) << "as large as with room";
  QTest::mouseClick(preview, Qt::LeftButton);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(Action("PreviewAction")->isChecked());
  EXPECT_FALSE(popup->isVisible());
  // A drop-down's menu holds its items.
  popup = open(kGrpShow);
  ASSERT_NE(popup, nullptr);
  auto* fontSize = qobject_cast<QToolButton*>(fRibbon->ControlOf(kFontSize));
  ASSERT_TRUE(fontSize && popup->isAncestorOf(fontSize) && fontSize->menu());
  Q_EMIT fontSize->menu()->aboutToShow();
  ASSERT_TRUE(fontSize->menu()->actions().contains(Action("FontSmallAction")));
  Action("FontSmallAction")->trigger();
  EXPECT_EQ(runs, 2);
  popup->hide();

  // A check box, a split button's upper part, a gallery's cell.
  popup = open(kGrpFilter);
  ASSERT_NE(popup, nullptr);
  auto* check = qobject_cast<QCheckBox*>(fRibbon->ControlOf(kIncludeFolders));
  ASSERT_TRUE(check && popup->isAncestorOf(check) && check->isVisible());
  check->click();
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(Action("IncludeFoldersAction")->isChecked());
  popup = open(kGrpFilter);
  ASSERT_NE(popup, nullptr);
  QWidget* refresh = fRibbon->ControlOf(kRefresh);
  ASSERT_TRUE(refresh && popup->isAncestorOf(refresh) && refresh->isVisible());
  QTest::mouseClick(refresh, Qt::LeftButton, {}, QPoint(5, refresh->height() / 2));
  EXPECT_EQ(runs, 4);
  popup = open(kGrpFilter);
  ASSERT_NE(popup, nullptr);
  QToolButton* pictures = nullptr;
  for (auto* cell : fRibbon->ControlOf(kKinds)->findChildren<QToolButton*>())
    if (cell->property("norvaneGalleryItem").toInt() == 1)
      pictures = cell;
  ASSERT_TRUE(pictures && pictures->isVisible());
  QTest::mouseClick(pictures, Qt::LeftButton);
  EXPECT_EQ(fKinds->SelectedItem(), 1);

  // A number field and its unit.
  popup = open(kGrpValues);
  ASSERT_NE(popup, nullptr);
  auto* width = qobject_cast<QDoubleSpinBox*>(fRibbon->ControlOf(kWidth));
  auto* unit = qobject_cast<QComboBox*>(fRibbon->ControlOf(kUnit));
  ASSERT_TRUE(width && unit && popup->isAncestorOf(width) && popup->isAncestorOf(unit));
  double reported = -1;
  auto* decimal = dynamic_cast<TUICommandDecimal*>(fRibbon->Command(kWidth));
  ASSERT_NE(decimal, nullptr);
  decimal->OnValueChanged = [&reported](TUICommandDecimal& pCommand) {
    reported = pCommand.Value();
  };
  width->setValue(12);
  EXPECT_EQ(reported, 12);
  fUnit->SetSelectedItem(0);
  unit->setFocus();
  QTest::keyClick(unit, Qt::Key_Down);
  EXPECT_EQ(fUnit->SelectedItem(), 1);
  QTest::keyClick(unit, Qt::Key_Escape);
  EXPECT_FALSE(popup->isVisible()) << "Escape closes the pop-up";

  // Wide again: the controls are back in their groups.
  SetRoom(1500);
  EXPECT_EQ(Levels(), (std::vector<int>{0, 0, 0}));
  EXPECT_TRUE(fRibbon->IsCommandVisible(kPreview));
  EXPECT_TRUE(fRibbon->IsCommandVisible(kWidth));
  EXPECT_TRUE(fRibbon->ControlOf(kGrpShow)->isAncestorOf(fRibbon->ControlOf(kPreview)));
}

// A control that grows after the groups were fitted (a gallery filled
// later, as the program fills its galleries once the window stands; a
// caption set later): the groups are fitted again, not squeezed by the
// layout with their controls cut.
TEST_F(RibbonScalingTest, AControlThatGrowsAfterTheFitMakesTheGroupsFitAgain) {
  ASSERT_TRUE(fRibbon->SetActiveTab(kTabMixed));
  auto exactRoom = [&] {
    int room = 0;
    for (const detail::TRibbonGroupBox* group : Panel().Groups())
      room += group->WidthAt(0);
    return room;
  };
  SetRoom(exactRoom());
  ASSERT_EQ(Levels(), (std::vector<int>{0, 0, 0})) << "room for all, to the pixel";
  ASSERT_EQ(Clipped(), std::vector<std::string>());

  fKinds->SetItems({{"Documents and letters", {}, 0, {}},
                    {"Pictures and drawings", {}, 0, {}},
                    {"Music and recordings", {}, 0, {}},
                    {"Videos", {}, 0, {}},
                    {"Archives", {}, 0, {}},
                    {"Programs", {}, 0, {}}});
  EXPECT_TRUE(PumpUntil([&] {
    return fRibbon->ControlOf(kKinds)->findChildren<QToolButton*>().size() >= 6 &&
           Clipped().empty() && Levels() != std::vector<int>{0, 0, 0};
  })) << fmt::format("levels {}; cut: {}", fmt::join(Levels(), " "), fmt::join(Clipped(), "; "));

  // Room to the pixel again, then a caption grows.
  SetRoom(exactRoom());
  ASSERT_EQ(Levels(), (std::vector<int>{0, 0, 0}));
  auto* hidden = qobject_cast<QCheckBox*>(fRibbon->ControlOf(kHiddenFiles));
  ASSERT_NE(hidden, nullptr);
  hidden->setText(QStringLiteral("Show hidden files and the system's own files"));
  EXPECT_TRUE(PumpUntil([&] {
    return Clipped().empty() && Levels() != std::vector<int>{0, 0, 0};
  })) << fmt::format("levels {}; cut: {}", fmt::join(Levels(), " "), fmt::join(Clipped(), "; "));
}

TEST_F(RibbonScalingTest, AKeyTipOpensACollapsedGroupWithTheKeyboardOnItsFirstControl) {
  ASSERT_TRUE(fRibbon->SetActiveTab(kTabMixed));
  SetRoom(200);
  ASSERT_EQ(Levels(), (std::vector<int>{3, 3, 3}));
  int runs = 0;
  QObject::connect(Action("PreviewAction"), &QAction::triggered, [&runs] { ++runs; });
  fRibbon->ShowKeyTips();
  ASSERT_TRUE(fRibbon->KeyTipsShown());
  QTest::keyClick(fWindow.get(), Qt::Key_M); // the tab "&Mixed"
  auto* show = dynamic_cast<detail::TRibbonGroupBox*>(fRibbon->ControlOf(kGrpShow));
  ASSERT_NE(show, nullptr);
  QString key;
  for (const auto& [keys, widget] : fRibbon->KeyTips())
    if (widget == show->CollapsedButton())
      key = keys;
  ASSERT_FALSE(key.isEmpty()) << "the collapsed group's button has a tip";
  EXPECT_EQ(fRibbon->KeyTips().size(), 3u) << "one per collapsed group";
  for (const QChar letter : key)
    QTest::keyClick(fWindow.get(), letter.toLower().toLatin1());
  EXPECT_FALSE(fRibbon->KeyTipsShown());
  ASSERT_TRUE(show->Popup()->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), fRibbon->ControlOf(kPreview));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(runs, 1);
}

} // namespace
} // namespace norvane
