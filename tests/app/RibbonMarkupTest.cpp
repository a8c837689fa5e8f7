// The main window's command table and ribbon layout: the ids and names the
// window's actions are known by, and a layout that only names them.
#include "app/RibbonMarkup.h"

#include <QAction>
#include <QApplication>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace norvane {
namespace {

// Visits depth first, each control before the controls in its Items, so a menu button with two
// entries gives three calls: the button, then each entry. An empty Items list ends the recursion.
void ForEachControl(const std::vector<TRibbonControl>& pControls,
                    const std::function<void(const TRibbonControl&)>& pVisit) {
  for (const TRibbonControl& control : pControls) {
    pVisit(control);
    ForEachControl(control.Items, pVisit);
  }
}

// Walks the ordinary tabs first, then the tabs inside the contextual sets. The visitor gets the
// tab and the group but not the set. The application menu and the quick access commands lie
// outside tabs, so a test that needs them must walk them itself.
void ForEachGroup(const TRibbonLayout& pLayout,
                  const std::function<void(const TRibbonTab&, const TRibbonGroup&)>& pVisit) {
  for (const TRibbonTab& tab : pLayout.Tabs)
    for (const TRibbonGroup& group : tab.Groups)
      pVisit(tab, group);
  for (const TRibbonContextualTabSet& set : pLayout.ContextualTabs)
    for (const TRibbonTab& tab : set.Tabs)
      for (const TRibbonGroup& group : tab.Groups)
        pVisit(tab, group);
}

// The table's 161 first commands with their ids from 2 to 224, then the
// program's own commands above them.
TEST(RibbonMarkupTest, TableHoldsEachIdOnceFromTwoTo224ThenTheProgramsOwn) {
  const auto table = ApplicationRibbonCommandTable();
  const auto& elements = table->Elements();
  // The order matters: entry i - 161 is compared with table entry i, so element 161 must be
  // "ExportAsPathListAction" and element 163 "PrintPreviewAction".
  const std::vector<std::string> own = {"ExportAsPathListAction", "EmailSearchResultsAction",
                                        "PrintPreviewAction"};
  ASSERT_EQ(elements.size(), 161u + own.size());
  std::set<int> ids;
  std::set<std::string> names;
  for (size_t i = 0; i < elements.size(); ++i) {
    const TRibbonMarkupElement& element = elements[i];
    // Sets drop duplicates without complaint; the size comparison after the loop is what turns a
    // repeated id or name into a failure.
    ids.insert(element.CommandId);
    names.insert(element.Name);
    if (i < 161) {
      EXPECT_GE(element.CommandId, 2) << element.Name;
      EXPECT_LE(element.CommandId, 224) << element.Name;
    } else {
      EXPECT_EQ(element.Name, own[i - 161]);
      EXPECT_GT(element.CommandId, 224) << element.Name;
    }
  }
  EXPECT_EQ(ids.size(), elements.size());
  EXPECT_EQ(names.size(), elements.size());
  // Ids need not be contiguous: the three own commands lie above 224 and the highest is 232, so
  // five of the eight ids from 225 to 232 are unused.
  EXPECT_EQ(table->HighestCommandId(), 232);
  // The order of the table, and the ids other code names.
  EXPECT_EQ(elements.front().Name, "AboutAction");
  // Index 160 is the last of the first 161 commands, so a new command of the program's own belongs
  // after it, not before.
  EXPECT_EQ(elements[160].Name, "AzureRegistrationAction");
  for (const auto& [name, id] :
       std::vector<std::pair<const char*, int>>{{"MinSizeComboBoxAction", 18},
                                                {"MaxSizeComboBoxAction", 22},
                                                {"MinSizeSpinEditAction", 209},
                                                {"MaxSizeSpinEditAction", 210},
                                                {"ConTabResultList", 195},
                                                {"ApplicationAction", 127},
                                                {"CopyPathToClipboardAction", 24},
                                                {"UnitGBAction", 147},
                                                {"HdrSearch", 221},
                                                {"GrpApplication", 222}}) {
    // The lookup is asserted before the id is read, since a missing name gives null.
    const TRibbonMarkupElement* element = table->FindByName(name);
    ASSERT_NE(element, nullptr) << name;
    EXPECT_EQ(element->CommandId, id) << name;
  }
}

TEST(RibbonMarkupTest, OnlyAzureRegistrationCarriesALabelResource) {
  for (const TRibbonMarkupElement& element : ApplicationRibbonCommandTable()->Elements()) {
    const int label = element.Name == "AzureRegistrationAction" ? 60012 : -1;
    EXPECT_EQ(element.LabelTitleResourceId, label) << element.Name;
    EXPECT_EQ(element.LabelDescriptionResourceId, -1) << element.Name;
    EXPECT_EQ(element.TooltipTitleResourceId, -1) << element.Name;
    EXPECT_EQ(element.TooltipDescriptionResourceId, -1) << element.Name;
  }
}

TEST(RibbonMarkupTest, RegisteredUnderApplicationInAnyCase) {
  RegisterApplicationRibbon();
  // The second call is deliberate: registering again must leave both lookups returning the same
  // table and layout objects, as the comparisons below are by pointer.
  RegisterApplicationRibbon();
  for (const char* name : {"APPLICATION", "application", "Application"}) {
    EXPECT_EQ(TRibbonMarkupElementList::Find(name), ApplicationRibbonCommandTable()) << name;
    EXPECT_EQ(TRibbonLayout::Find(name), ApplicationRibbonLayout()) << name;
  }
  // A longer name that merely begins with the registered one must not match.
  EXPECT_EQ(TRibbonMarkupElementList::Find("APPLICATION_RIBBON"), nullptr);
}

TEST(RibbonMarkupTest, LayoutNamesOnlyCommandsOfTheTableAndShowsEveryAction) {
  const auto table = ApplicationRibbonCommandTable();
  const auto layout = ApplicationRibbonLayout();
  std::set<std::string> placed;
  // An id missing from the table becomes "<unknown>", which fails the "Tab" and "Grp" prefix
  // checks with a readable message instead of dereferencing null.
  auto name = [&table](int pId) {
    const TRibbonMarkupElement* element = table->FindById(pId);
    return element ? element->Name : std::string("<unknown>");
  };
  auto visit = [&](const TRibbonControl& pControl) {
    // A failed ASSERT here returns from the lambda only, so the unknown control is not added to
    // the placed names and the walk goes on to the next one.
    ASSERT_NE(table->FindById(pControl.CommandId), nullptr) << "control id " << pControl.CommandId;
    placed.insert(name(pControl.CommandId));
  };
  ForEachControl(layout->ApplicationMenu, visit);
  // These ids must exist but are not added to the placed names: an action found only in the quick
  // access list still fails the reachability check below.
  for (const int id : layout->QuickAccessCommands)
    ASSERT_NE(table->FindById(id), nullptr);
  std::set<int> groups;
  ForEachGroup(*layout, [&](const TRibbonTab& pTab, const TRibbonGroup& pGroup) {
    EXPECT_TRUE(name(pTab.CommandId).starts_with("Tab")) << name(pTab.CommandId);
    EXPECT_TRUE(name(pGroup.CommandId).starts_with("Grp")) << name(pGroup.CommandId);
    // insert reports false in second for an id already present, so one group may not appear twice,
    // even on an ordinary and a contextual tab.
    EXPECT_TRUE(groups.insert(pGroup.CommandId).second)
        << "group twice: " << name(pGroup.CommandId);
    ForEachControl(pGroup.Controls, visit);
  });
  EXPECT_EQ(name(layout->ContextualTabs.at(0).CommandId), "ConTabResultList");
  EXPECT_EQ(name(layout->ApplicationMenuCommandId), "ApplicationAction");
  // Every action of the window is reachable; only the markup's own
  // elements (tabs, groups, headers, composites, dummies) need not be.
  for (const TRibbonMarkupElement& element : table->Elements()) {
    const std::string& n = element.Name;
    if (n.starts_with("Tab") || n.starts_with("ConTab") || n.starts_with("Grp") ||
        n.starts_with("Hdr") || n.starts_with("Cmd") || n.find("Dummy") != std::string::npos ||
        n == "ApplicationAction" || n == "TrayIconShowHideAction")
      continue;
    // Not offered: there is no feedback platform.
    if (n == "GiveFeedbackAction")
      continue;
    EXPECT_TRUE(placed.count(n)) << n << " is on no tab and in no menu";
  }
}

TEST(RibbonMarkupTest, ModeGroupsAndTheContextualTab) {
  const auto layout = ApplicationRibbonLayout();
  std::map<std::string, uint32_t> modes;
  const auto table = ApplicationRibbonCommandTable();
  ForEachGroup(*layout, [&](const TRibbonTab&, const TRibbonGroup& pGroup) {
    modes[table->FindById(pGroup.CommandId)->Name] = pGroup.Modes;
  });
  // Modes are bit masks: these three groups use bit 31, bit 11 and bit 0. The loading test below
  // includes all three bits in its application modes.
  EXPECT_EQ(modes.at("GrpDebug"), 0x80000000u);
  EXPECT_EQ(modes.at("GrpStartStop"), 0x800u);
  EXPECT_EQ(modes.at("GrpSearch"), 0x1u);
  // The result list's operations are on its contextual tab.
  const TRibbonTab& results = layout->ContextualTabs.at(0).Tabs.at(0);
  std::set<std::string> there;
  for (const TRibbonGroup& group : results.Groups)
    there.insert(table->FindById(group.CommandId)->Name);
  EXPECT_TRUE(there.count("GrpOpen") && there.count("GrpClipboard") && there.count("GrpSelect"));
}

TEST(RibbonMarkupTest, EveryTabLoadsIntoTheRibbonWithTheWindowsActions) {
  // Registered here as well, so that Load finds the name "application" even when this test runs
  // alone.
  RegisterApplicationRibbon();
  QWidget window;
  auto* rows = new QVBoxLayout(&window);
  auto* ribbon = new TRibbon(&window);
  rows->addWidget(ribbon);
  // Every table entry gets an action whose object name is the command's name. The window owns
  // them, and all exist before Load is called.
  for (const TRibbonMarkupElement& element : ApplicationRibbonCommandTable()->Elements()) {
    auto* action = new QAction(QString::fromStdString(element.Name), &window);
    action->setObjectName(QString::fromStdString(element.Name));
  }
  ASSERT_TRUE(ribbon->Load("application"));
  ribbon->SetApplicationModes(0x1 | 0x2 | 0x8 | 0x800 | 0x80000000);
  // 195 is the id of "ConTabResultList", as the table test pins it.
  ribbon->SetContextualTabAvailability(195, TContextAvailability::caAvailable);
  window.show();
  const std::vector<int> tabs = ribbon->VisibleTabs();
  ASSERT_EQ(tabs.size(), 6u);
  for (const int tab : tabs) {
    // Each tab is made active before its groups are queried, so a tab that loads without visible
    // groups is reported by its id.
    ASSERT_TRUE(ribbon->SetActiveTab(tab));
    const std::vector<int> groups = ribbon->VisibleGroups();
    EXPECT_FALSE(groups.empty()) << tab;
    for (const int group : groups)
      EXPECT_NE(ribbon->ControlOf(group), nullptr) << group;
  }
  // The loop leaves its last tab active, so the tab wanted for the next check is selected
  // explicitly.
  ribbon->SetActiveTab(140);
  EXPECT_TRUE(ribbon->IsCommandVisible(201)); // StartSearchAction with the start button mode
  // Unloads while the window and its actions still exist; the window deletes its children when it
  // goes out of scope.
  ribbon->Unload();
}

} // namespace
} // namespace norvane
