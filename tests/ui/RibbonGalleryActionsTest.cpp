// Galleries whose items are actions of their own: the drop-down gallery's
// menu lists them under their categories' headings with their captions,
// hints and check marks, and a pick triggers the item's action (once per
// pick, however often the menu was opened) without selecting; the in-ribbon
// gallery's cells are the items' actions.
#include "ui/Ribbon.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace norvane {
namespace {

// These ids tie the markup table, the layout and the ControlOf lookups in the tests together, so
// each must be the same in all three.
enum : int { kTab = 2, kGroup = 3, kDropGallery = 4, kGallery = 5 };

// The table and the layout share one resource name, the one SetUp passes to Load. The element
// names "DropGallery" and "Gallery" must equal the object names SetUp gives the two collection
// actions, as nothing else links those actions to the ribbon.
void RegisterActionGalleryRibbon() {
  auto table = std::make_shared<TRibbonMarkupElementList>("ActionGalleryRibbon");
  table->Add({"Tab", kTab});
  table->Add({"Group", kGroup});
  table->Add({"DropGallery", kDropGallery});
  table->Add({"Gallery", kGallery});
  TRibbonMarkupElementList::Register(table);
  using K = TRibbonControlKind;
  using S = TRibbonControlSize;
  auto layout = std::make_shared<TRibbonLayout>();
  layout->ResourceName = "ActionGalleryRibbon";
  TRibbonTab tab{kTab, "&Tab", {}};
  tab.Groups.push_back(
      {kGroup,
       "Group",
       {{K::rckDropDownGallery, kDropGallery, S::rcsLarge, "saved", "Saved", {}, 0, false},
        {K::rckGallery, kGallery, S::rcsSmall, "groups", {}, {}, 0, false}},
       0x1});
  layout->Tabs = {tab};
  TRibbonLayout::Register(layout);
}

class RibbonGalleryActionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterActionGalleryRibbon();
    fWindow = std::make_unique<QWidget>();
    auto* rows = new QVBoxLayout(fWindow.get());
    fRibbon = new TRibbon(fWindow.get());
    rows->addWidget(fRibbon);
    fDrop = new TRibbonCollectionAction(fWindow.get());
    fDrop->setObjectName("DropGallery");
    fCells = new TRibbonCollectionAction(fWindow.get());
    fCells->setObjectName("Gallery");
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
      auto* action = new QAction(name, fWindow.get());
      // Without a tool tip of its own a QAction reports its text, and the menu test could not tell
      // hint from caption.
      action->setToolTip(QString("Hint of ") + name);
      action->setCheckable(true);
      QObject::connect(action, &QAction::triggered, [this, name] { fTriggered << name; });
      fItems.push_back(action);
    }
    // setChecked emits toggled but not triggered, so Beta gets its check mark while fTriggered
    // stays empty.
    fItems[1]->setChecked(true);
    // The last field is the category: First, First, Second must give two headings, not three.
    fDrop->SetItems({{"Alpha", {}, 0, {}, fItems[0], "First"},
                     {"Beta", {}, 0, {}, fItems[1], "First"},
                     {"Gamma", {}, 0, {}, fItems[2], "Second"}});
    // Gamma is left out and no category is set, so exactly two cells are expected.
    fCells->SetItems({{"Alpha", {}, 0, {}, fItems[0], {}}, {"Beta", {}, 0, {}, fItems[1], {}}});
    fWindow->resize(700, 200);
    ASSERT_TRUE(fRibbon->Load("ActionGalleryRibbon"));
    fWindow->show();
  }

  // Parent of the ribbon and of all the actions, so the raw pointers below are valid only as long
  // as it lives.
  std::unique_ptr<QWidget> fWindow;
  TRibbon* fRibbon = nullptr;
  TRibbonCollectionAction* fDrop = nullptr;
  TRibbonCollectionAction* fCells = nullptr;
  std::vector<QAction*> fItems;
  QStringList fTriggered;
};

TEST_F(RibbonGalleryActionsTest, TheMenuListsTheActionsUnderTheirCategoriesAndAPickTriggersOne) {
  auto* button = qobject_cast<QToolButton*>(fRibbon->ControlOf(kDropGallery));
  ASSERT_NE(button, nullptr);
  ASSERT_NE(button->menu(), nullptr);
  QMenu& menu = *button->menu();
  // Opened twice: the entries of the first opening are gone.
  QMetaObject::invokeMethod(&menu, "aboutToShow");
  // Emitting the signal fills the menu without popping it up. Entries appended instead of rebuilt
  // would make ten here, not five.
  QMetaObject::invokeMethod(&menu, "aboutToShow");
  QStringList entries;
  for (QAction* entry : menu.actions())
    entries << (entry->isSeparator() ? "[" + entry->text() + "]"
                                     : entry->text() + (entry->isChecked() ? "*" : "") + " (" +
                                           entry->toolTip() + ")");
  EXPECT_EQ(entries, QStringList({"[First]", "Alpha (Hint of Alpha)", "Beta* (Hint of Beta)",
                                  "[Second]", "Gamma (Hint of Gamma)"}));
  EXPECT_TRUE(menu.toolTipsVisible());
  // Headings count as actions too: 0 is [First], 1 Alpha, 2 Beta, 3 [Second], 4 Gamma.
  menu.actions().at(4)->trigger();
  // A connection left over from the first opening would list Gamma twice.
  EXPECT_EQ(fTriggered, QStringList({"Gamma"}));
  // Gamma is checkable and started unchecked, so a single trigger leaves it checked.
  EXPECT_TRUE(fItems[2]->isChecked()) << "the item's own action was triggered";
  EXPECT_EQ(fDrop->SelectedItem(), -1) << "an action item does not select";
}

TEST_F(RibbonGalleryActionsTest, TheInRibbonGalleryShowsTheItemsActions) {
  QWidget* gallery = fRibbon->ControlOf(kGallery);
  ASSERT_NE(gallery, nullptr);
  QStringList cells;
  QToolButton* alpha = nullptr;
  // The search goes through all descendants; the property keeps out any tool button that is not a
  // cell.
  for (auto* cell : gallery->findChildren<QToolButton*>())
    if (cell->property("norvaneGalleryItem").isValid()) {
      cells << cell->defaultAction()->text() + (cell->isChecked() ? "*" : "");
      // Comparing pointers shows that the cell holds the item's own action, not a copy with the
      // same text.
      if (cell->defaultAction() == fItems[0])
        alpha = cell;
    }
  EXPECT_EQ(cells, QStringList({"Alpha", "Beta*"}));
  ASSERT_NE(alpha, nullptr);
  QTest::mouseClick(alpha, Qt::LeftButton);
  EXPECT_EQ(fTriggered, QStringList({"Alpha"}));
}

} // namespace
} // namespace norvane
