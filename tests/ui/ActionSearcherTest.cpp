// The action searcher: the two passes of matching (captions and categories,
// then hints when fewer than three matched), the items made from a form's
// actions and controls, and the result form that groups them by category.
#include "ui/ActionSearcher.h"

#include "UiTestSupport.h"
#include "platform/Exceptions.h"
#include "ui/ActionSearchBox.h"
#include "ui/Actions.h"
#include "ui/Dialogs.h"
#include "ui/VirtualTree.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace norvane {
namespace {

/// An item with fixed texts that counts its updates and runs.
class TFakeItem : public TBaseActionSearcherItem {
public:
  // The flags follow the hint in the order visible, expanded, enabled, so a caller that wants a
  // hidden item must also pass a hint, as in ("A", "Hidden", "", false).
  TFakeItem(std::string pCategory, std::string pCaption, std::string pHint = {},
            bool pVisible = true, bool pExpanded = true, bool pEnabled = true)
      : fCategory(std::move(pCategory)), fCaption(std::move(pCaption)), fHint(std::move(pHint)),
        fVisible(pVisible), fExpanded(pExpanded), fEnabled(pEnabled) {}
  void Execute() override { ++Runs; }
  void Update() override { ++Updates; }
  bool GetEnabled() override { return fEnabled; }
  bool GetVisible() override { return fVisible; }
  std::string GetCategory() override { return fCategory; }
  std::string GetCaption() override { return fCaption; }
  std::string GetHint() override { return fHint; }
  // An empty sequence means a fake has no shortcut; the joining of shortcut and caption is tested
  // with real actions further down.
  QKeySequence GetShortCut() override { return {}; }
  bool GetExpandedByDefault() override { return fExpanded; }
  // Public so that a test can read it through the shared pointer it kept after the item went to a
  // searcher or a form.
  int Runs = 0;
  int Updates = 0;

private:
  std::string fCategory, fCaption, fHint;
  bool fVisible, fExpanded, fEnabled;
};

// Keeps the order of the items, so comparing the result checks the order of an answer as well as
// its members.
std::vector<std::string> Captions(const TActionSearcherItems& pItems) {
  std::vector<std::string> captions;
  for (const auto& item : pItems)
    captions.push_back(item->GetCaption());
  return captions;
}

// One searcher answers all the queries in turn, so a query that left state behind would upset a
// later case.
TEST(ActionSearcherMatching, TwoPassTable) {
  // Registration order is the answer's order in every case.
  TActionSearcher searcher;
  searcher.Register(std::make_shared<TFakeItem>("View", "Search options", "Where to look"));
  searcher.Register(std::make_shared<TFakeItem>("Edit", "Copy name", "Copies the file name"));
  // Has "search" in its category only and no hint, so it can be found for that query through the
  // category alone.
  searcher.Register(std::make_shared<TFakeItem>("Options > Search", "Match case"));
  // The last argument makes it invisible. Its hint equals the query "search", so it would turn up
  // in the second pass if visibility were not asked there too.
  searcher.Register(std::make_shared<TFakeItem>("View", "Hidden entry", "search", false));
  searcher.Register(std::make_shared<TFakeItem>("Edit", "Copy path", "Copies the full path"));
  searcher.Register(std::make_shared<TFakeItem>("Edit", "Rename", "Give the file a new name"));
  searcher.Register(std::make_shared<TFakeItem>("View", "Résumé", ""));
  struct TCase {
    std::string Query;
    std::vector<std::string> Expected;
  };
  // The query "name" shows that an item is listed once even if it matches twice. "Copy name" and
  // "Rename" match by caption, which is fewer than three, so the hints are searched too; "Copies
  // the file name" and "Give the file a new name" belong to the same two items, and the answer
  // stays at two.
  const std::vector<TCase> cases{
      // Empty: every visible item.
      {"", {"Search options", "Copy name", "Match case", "Copy path", "Rename", "Résumé"}},
      // Case ignored; the category counts (Options > Search). Two matched,
      // so the second pass runs: the hidden entry's hint matches, but a
      // hidden item is never offered.
      {"SEARCH", {"Search options", "Match case"}},
      // Two captions match, fewer than three: the second pass adds the hint.
      {"copy", {"Copy name", "Copy path"}},
      {"name", {"Copy name", "Rename"}},
      // No accent folding.
      {"resume", {}},
      {"sumé", {"Résumé"}},
      // Only a hint matches.
      {"where", {"Search options"}},
      {"nothing like it", {}},
  };
  // EXPECT lets the remaining queries run after a failure, and the printed query tells which row
  // of the table failed.
  for (const TCase& c : cases)
    EXPECT_EQ(Captions(searcher.GetMatchingItems(c.Query)), c.Expected) << "query " << c.Query;
}

// The threshold is tried from both sides with the same query: two caption matches bring in the
// hints, and a third one shuts them out again.
TEST(ActionSearcherMatching, SecondPassReplacesFirstWhenFewerThanThree) {
  TActionSearcher searcher;
  searcher.Register(std::make_shared<TFakeItem>("A", "Export list"));
  // Matches "export" by its hint only and is registered between the two caption matches. A second
  // pass that merely appended its finds would put it last; the expected answer has it in the
  // middle.
  searcher.Register(std::make_shared<TFakeItem>("A", "Print", "Print or export the list"));
  searcher.Register(std::make_shared<TFakeItem>("B", "Export chart"));
  // Matches neither by caption nor by hint, so a second pass that returned everything would be
  // noticed.
  searcher.Register(std::make_shared<TFakeItem>("B", "Open", "nothing"));
  // Two captions and one hint: the second pass runs and keeps the order.
  EXPECT_EQ(Captions(searcher.GetMatchingItems("export")),
            (std::vector<std::string>{"Export list", "Print", "Export chart"}));
  // Three captions match in the first pass: the hint pass does not run.
  searcher.Register(std::make_shared<TFakeItem>("C", "Export report"));
  // "Print" drops out of the answer although its own texts did not change, because the third
  // caption match keeps the hints from being searched.
  EXPECT_EQ(Captions(searcher.GetMatchingItems("export")),
            (std::vector<std::string>{"Export list", "Export chart", "Export report"}));
}

// Visibility may depend on what Update does, so a hidden item has to be updated as well before it
// is dropped.
TEST(ActionSearcherMatching, MatchingItemsAreUpdatedAndHiddenOnesDropped) {
  TActionSearcher searcher;
  auto shown = std::make_shared<TFakeItem>("A", "Shown");
  auto hidden = std::make_shared<TFakeItem>("A", "Hidden", "", false);
  searcher.Register(shown);
  searcher.Register(hidden);
  EXPECT_EQ(Captions(searcher.GetMatchingItems("")), std::vector<std::string>{"Shown"});
  // At least one update is required rather than an exact number, so further updates during
  // matching do not break the test.
  EXPECT_GE(shown->Updates, 1);
  EXPECT_GE(hidden->Updates, 1); // updated before its visibility was asked
}

// Texts are cleaned on the way into an item: "&Find..." loses its ampersand and dots before the
// shortcut is added, giving "Find (Ctrl+F)", and the category "&Edit" becomes "Edit".
TEST(ActionSearcherActions, ShortcutJoinsTheCaptionAndHandlerlessActionsAreLeftOut) {
  QWidget form;
  auto* find = new TVellCustomAction(&form);
  find->SetCaption("&Find...");
  find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
  find->setProperty("category", "&Edit");
  find->OnExecute = [](TVellCustomAction&) {};
  auto* orphan = new QAction("Orphan", &form);
  // With this property set and nothing connected to the action, RegisterActions skips it.
  orphan->setProperty("disableIfNoHandler", true);
  auto* handled = new QAction("Handled", &form);
  handled->setProperty("disableIfNoHandler", true);
  int triggered = 0;
  // The same property as on the orphan, but with a connection to triggered, which is what keeps
  // this action in. It is made before RegisterActions, as the item count is checked straight after
  // that call.
  QObject::connect(handled, &QAction::triggered, [&triggered] { ++triggered; });
  TActionSearcher searcher;
  searcher.RegisterActions({find, orphan, handled});
  // Fatal on failure, because the lines below index the items.
  ASSERT_EQ(searcher.Items().size(), 2u);
  EXPECT_EQ(searcher.Items()[0]->GetCaption(), "Find (Ctrl+F)");
  EXPECT_EQ(searcher.Items()[0]->GetCategory(), "Edit");
  // "ctrl" appears in the shortcut part of the caption only, so a user can also search by key
  // name, in any case.
  EXPECT_EQ(Captions(searcher.GetMatchingItems("ctrl")), std::vector<std::string>{"Find (Ctrl+F)"});
  // Index 1 is the handled action, since the orphan registered between the two took no place.
  // Running the item triggers the underlying QAction.
  searcher.Items()[1]->Execute();
  EXPECT_EQ(triggered, 1);
}

// The expected categories are paths built from the window title and then the captions of the
// enclosing tab page or group box, joined by " > ".
TEST(ActionSearcherControls, FormWalkIndexesSupportedControlsWithTheirCategories) {
  QWidget form;
  form.setWindowTitle("Options");
  auto* layout = new QVBoxLayout(&form);
  auto* pages = new QTabWidget(&form);
  layout->addWidget(pages);
  // Made without a parent because addTab hands the page over to the tab widget, which then owns
  // it.
  auto* searchPage = new QWidget();
  pages->addTab(searchPage, "Search");
  auto* pageLayout = new QVBoxLayout(searchPage);
  auto* matchCase = new QCheckBox("Match &case", searchPage);
  pageLayout->addWidget(matchCase);
  // Without a buddy there is no control to hand over, so this label must not become an item.
  auto* lonely = new QLabel("No buddy:", searchPage);
  pageLayout->addWidget(lonely);
  auto* sizeLabel = new QLabel("Minimum &size:", searchPage);
  // An edit is not an item of its own; it is reached through the label whose buddy it is.
  auto* sizeEdit = new QLineEdit(searchPage);
  sizeLabel->setBuddy(sizeEdit);
  pageLayout->addWidget(sizeLabel);
  pageLayout->addWidget(sizeEdit);
  auto* shownGroup = new QGroupBox("Shown group", &form);
  layout->addWidget(shownGroup);
  // Being a child of the group is enough for the walk to find it; no layout is needed.
  new QRadioButton("In shown group", shownGroup);
  auto* hiddenGroup = new QGroupBox("Hidden group", &form);
  layout->addWidget(hiddenGroup);
  new QCheckBox("In hidden group", hiddenGroup);
  // The form is never shown, so isVisible() is false for all its controls. Calling hide() leaves
  // an explicit mark that a widget merely not shown yet does not have, and the group's check box
  // must then be left out.
  hiddenGroup->hide();

  std::vector<QWidget*> handed;
  TActionSearcher searcher;
  searcher.RegisterActions(&form, [&handed](QWidget* pControl) { handed.push_back(pControl); });
  std::vector<std::string> found;
  for (const auto& item : searcher.Items())
    found.push_back(item->GetCategory() + " | " + item->GetCaption());
  // The tab page comes first as an item under "Options", followed by the controls on it under
  // "Options > Search". The label "Minimum &size:" loses its ampersand and its colon.
  EXPECT_EQ(found, (std::vector<std::string>{"Options | Search", "Options > Search | Match case",
                                             "Options > Search | Minimum size",
                                             "Options > Shown group | In shown group"}));
  ASSERT_EQ(searcher.Items().size(), 4u);
  // A label hands over its buddy.
  searcher.Items()[2]->Execute();
  ASSERT_EQ(handed.size(), 1u);
  // The callback gets the edit and not the label, so the caller can focus the control the user
  // meant.
  EXPECT_EQ(handed[0], sizeEdit);
  // A tab page is offered while another page shows.
  EXPECT_TRUE(searcher.Items()[0]->GetVisible());
}

TEST(ActionSearcherControls, UnsupportedControlIsRefused) {
  QLineEdit edit;
  // A try block is used instead of EXPECT_THROW because the message is checked too. Any other
  // exception type passes the handler and fails the test.
  try {
    TControlItem item(&edit, {});
    FAIL() << "an edit was accepted";
  } catch (const ENotImplemented& e) {
    EXPECT_STREQ(e.what(), "Unsupported TControl type given.");
  }
}

// --- The result form ------------------------------------------------------------------

/// The texts of the tree's rows in order, category rows as "[text]".
std::vector<std::string> Rows(TVellActionSearcherResultsForm& pForm) {
  std::vector<std::string> rows;
  TVirtualStringTreeEx& tree = pForm.ResultList();
  // Only visible nodes are walked, so the items of a collapsed category are missing from the
  // result. That is how the tests below read the expansion state.
  for (TVirtualNode* node = tree.GetFirstVisible(); node; node = tree.GetNextVisible(node)) {
    const std::string text = tree.Text(node, 0);
    // ItemOf gives null for a category row, which tells the two kinds of row apart.
    rows.push_back(pForm.ItemOf(node) ? text : "[" + text + "]");
  }
  return rows;
}

// Makes a new searcher for each call because the form takes ownership. "Undo" is the only item
// that asks for an expanded category, and "View" has its items registered out of alphabetical
// order.
std::unique_ptr<TActionSearcher> SampleSearcher() {
  auto searcher = std::make_unique<TActionSearcher>();
  searcher->Register(std::make_shared<TFakeItem>("View", "Zoom", "", true, false));
  searcher->Register(std::make_shared<TFakeItem>("Edit", "paste", "", true, false));
  searcher->Register(std::make_shared<TFakeItem>("Edit", "Copy", "", true, false));
  searcher->Register(std::make_shared<TFakeItem>("edit", "Undo", "", true, true));
  searcher->Register(std::make_shared<TFakeItem>("View", "Details", "", true, false));
  return searcher;
}

TEST(ActionSearchResultsForm, ShowListsEveryItemGroupedFirstCategoryExpanded) {
  TVellActionSearcherResultsForm form;
  form.SetActionSearcher(SampleSearcher());
  // A child widget reports isVisible() only inside a shown parent, so the checks on the empty-list
  // label need the form on screen.
  form.show();
  // Categories in order of first appearance; "Edit" and "edit" are two
  // groups; items sorted ordinally; "edit" expanded as its item asks.
  EXPECT_EQ(Rows(form),
            (std::vector<std::string>{"[View]", "Details", "Zoom", "[Edit]", "[edit]", "Undo"}));
  EXPECT_FALSE(form.EmptyListLabel().isVisible());
  // Typing expands every category with matches.
  form.SearchInputEdit().setText("o");
  EXPECT_EQ(Rows(form),
            (std::vector<std::string>{"[View]", "Zoom", "[Edit]", "Copy", "[edit]", "Undo"}));
  form.SearchInputEdit().setText("no such thing");
  EXPECT_TRUE(Rows(form).empty());
  EXPECT_TRUE(form.EmptyListLabel().isVisible());
}

TEST(ActionSearchResultsForm, DownSkipsCategoryRowsAndEnterRunsTheItem) {
  TVellActionSearcherResultsForm form;
  auto searcher = std::make_unique<TActionSearcher>();
  // The test keeps its own shared pointers so that it can compare the items and read their run
  // counts after the form has taken the searcher.
  auto first = std::make_shared<TFakeItem>("A", "One");
  auto second = std::make_shared<TFakeItem>("B", "Two");
  searcher->Register(first);
  searcher->Register(second);
  form.SetActionSearcher(std::move(searcher));
  form.show();
  form.SearchInputEdit().setText("o"); // both categories expanded
  TVirtualStringTreeEx& tree = form.ResultList();
  // Down in the edit moves the focus into the list, onto the first item and past the category row
  // "A" above it.
  QTest::keyClick(&form.SearchInputEdit(), Qt::Key_Down);
  EXPECT_EQ(form.ItemOf(tree.FocusedNode()), first);
  QTest::keyClick(&tree, Qt::Key_Down); // over the category "B"
  EXPECT_EQ(form.ItemOf(tree.FocusedNode()), second);
  QTest::keyClick(&tree, Qt::Key_Return);
  EXPECT_EQ(second->Runs, 1);
  EXPECT_EQ(first->Runs, 0);
  // Running an item also ends the form with an OK result, as a dialog's button would.
  EXPECT_EQ(form.ModalResult(), mrOk);
}

TEST(ActionSearchResultsForm, CategoriesStayOpenInSearchBoxMode) {
  TVellActionSearcherResultsForm form;
  form.SetActionSearcher(SampleSearcher());
  form.show();
  TVirtualStringTreeEx& tree = form.ResultList();
  TVirtualNode* view = tree.GetFirst();
  // If the category were collapsed already, the refused collapse below would prove nothing.
  ASSERT_TRUE(tree.Expanded(view));
  // The form is still in its initial mode, in which a request to collapse has no effect.
  tree.SetExpanded(view, false);
  EXPECT_TRUE(tree.Expanded(view));
  form.SetMode(TActionSearcherMode::SelectionList);
  form.show();
  // Fetched again so that the test does not rely on a node surviving the change of mode and the
  // second show().
  view = tree.GetFirst();
  tree.SetExpanded(view, false);
  EXPECT_FALSE(tree.Expanded(view));
}

TEST(ActionSearchResultsForm, SelectionListChecksReachTheItems) {
  TVellActionSearcherResultsForm form;
  auto searcher = std::make_unique<TActionSearcher>();
  auto column = std::make_shared<TFakeItem>("Columns", "Size");
  searcher->Register(column);
  form.SetActionSearcher(std::move(searcher));
  form.SetMode(TActionSearcherMode::SelectionList);
  form.SetShowCheckboxes(true);
  form.show();
  EXPECT_TRUE(form.OkButton().isVisible());
  TVirtualStringTreeEx& tree = form.ResultList();
  // The first root row is the category "Columns", and its first child is the row of the only item.
  TVirtualNode* node = tree.GetFirstChild(tree.GetFirst());
  ASSERT_EQ(form.ItemOf(node), column);
  tree.SetCheckState(node, TCheckState::csCheckedNormal);
  EXPECT_TRUE(column->GetChecked());
  // Clearing is tested as well as setting, so an item that only ever latched its mark would fail.
  tree.SetCheckState(node, TCheckState::csUncheckedNormal);
  EXPECT_FALSE(column->GetChecked());
}

/// Counts the searchers that are gone.
class TCountedSearcher : public TActionSearcher {
public:
  explicit TCountedSearcher(int& pDestroyed) : fDestroyed(pDestroyed) {}
  // Counts in the destructor, so a searcher that leaks leaves the number too low.
  ~TCountedSearcher() override { ++fDestroyed; }

private:
  // A reference, because the count has to outlive the searcher that writes it. The variable must
  // therefore live longer than each searcher.
  int& fDestroyed;
};

TEST(ActionSearchResultsForm, FormIsTheSearchersOnlyOwner) {
  int destroyed = 0;
  {
    // The inner block ends the owner's life before the last check, while the counter outside it
    // still exists.
    QWidget owner;
    auto* form = new TVellActionSearcherResultsForm(&owner);
    form->SetActionSearcher(std::make_unique<TCountedSearcher>(destroyed));
    // Setting a second searcher must destroy the first at once and not only with the form.
    form->SetActionSearcher(std::make_unique<TCountedSearcher>(destroyed));
    EXPECT_EQ(destroyed, 1); // the first one, once
  }
  // The owner freed the form, the form its searcher: each exactly once.
  EXPECT_EQ(destroyed, 2);
}

} // namespace
} // namespace norvane
