// What a list does with its selection: the key table (with the read-only and
// rename guards), the part of a name a rename preselects, type-ahead, the
// backward walk that may delete what it visits, Space over the selection,
// the menu limits, the selection cache across changes, questions from
// workers that never block the GUI thread, and the confirmations before a
// deletion — which in no-GUI mode let nothing through unless switched on.
#include "model/roots/Root.h"
#include "model/search/Lists.h"
#include "model/search/Search.h"
#include "presenters/ListPresenterSelection.h"
#include "presenters/SearchListPresenter.h"
#include "presenters/TreeEvents.h"
#include "presenters/views/ItemDialogs.h"
#include "settings/DiskSpaceOptions.h"
#include "tests/presenters/PresenterTestSupport.h"
#include "tests/support/SettingsScope.h"
#include "tests/ui/ControlsTestSupport.h"
#include "tests/ui/UiTestSupport.h"

#include <QPoint>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using test::MakeItem;
using test::TDrivenGuiThread;
using TItem = std::shared_ptr<IHierarchicalObject>;

const TGuid cList{"{22222222-0000-0000-0000-000000000002}"};

/// A root of a protocol that may refuse deleting to the trash.
class TPrefixRoot : public TBaseRoot, public IRootCommandSupport {
public:
  // The null scan roots and null enumerator are enough because the tests never list through this
  // root; they only vary the prefix and the answer about the trash.
  TPrefixRoot(std::string pPrefix, bool pTrash)
      : TBaseRoot(TResolveArgs{std::shared_ptr<IScanRoots>(),
                               std::shared_ptr<IHierarchicalEnumerator>(), std::string("/")}),
        fPrefix(std::move(pPrefix)), fTrash(pTrash) {}
  // Only the protocol prefix column is answered from the constructor's text. With it a test can
  // make one root "file:" and another "sftp:"; other columns keep the text of the base class.
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn == MetaDataColumn(TViewType::vt_ProtocolPrefix))
      return fPrefix;
    return TBaseRoot::GetFormattedString(pColumn);
  }
  std::shared_ptr<IHierarchicalElement> GetRootElement() override { return nullptr; }
  // Only saDelete depends on fTrash. With false the root refuses plain deletion but still accepts
  // saDeleteNoUndo, like the rest of the actions.
  bool SupportsCommand(TShellAction pAction) override {
    return pAction != TShellAction::saDelete || fTrash;
  }

protected:
  // Reports success without loading anything, as the tests build their items themselves.
  bool Fill() override { return true; }

private:
  std::string fPrefix;
  bool fTrash;
};

/// An item with a permissions text.
class TPermissionsItem : public THierarchicalObject {
public:
  using THierarchicalObject::THierarchicalObject;
  std::string Permissions;
  // Permissions is returned exactly as the test set it, blanks and empty parts included, so
  // trimming and splitting are left to the code under test.
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn == MetaDataColumn(TViewType::vt_Permissions))
      return Permissions;
    return THierarchicalObject::GetFormattedString(pColumn);
  }
};

// Builds an item that belongs to a root, for the tests where the root matters: the shell menu and
// the system folder warning. AddItems uses MakeItem with a path alone, and those items get no
// shell menu.
TItem SelectionItemOf(const std::shared_ptr<IHierarchicalRoot>& pRoot, const std::string& pPath) {
  auto item = THierarchicalObject::Create(pRoot);
  item->SetFullPath(pPath);
  return item;
}

// Holds one presenter over a real tree and a result list, on a GUI thread that moves only when a
// test drives it. File operations end in fRuns instead of on disk, so an empty fRuns means that a
// command was stopped before it reached the runner.
class ListSelectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal check, because the tests dereference these options without looking again.
    ASSERT_NE(fSettings.Options(), nullptr);
    fSearches = TSearchContainer::Create();
    fPresenter = TVellBaseListPresenter::Create<TVellBaseSearchListPresenter>(fTree, nullptr, cList,
                                                                              fSearches);
    fPresenter->SetResultList(fList);
    // The recorder keeps the action and the paths and drops the finished callback. No test using
    // it may expect what would follow the end of a command.
    fPresenter->SetCommandRunner([this](std::vector<TItem> pItems, const TShellCommand& pCommand,
                                        TVellBaseSearchListPresenter::TFinishedCallback) {
      fRuns.emplace_back(pCommand.Action(), Paths(pItems));
    });
  }
  // The switch belongs to the dialog class and not to the fixture. Left on, it would let deletions
  // through in later tests that expect them to be refused. The presenter is disposed before the
  // search container it was created with.
  void TearDown() override {
    TDSMDialog::SetConfirmDestructiveWithoutGui(false);
    fPresenter->Dispose();
    fSearches->Dispose();
  }

  // The GUI thread is advanced after the adds because callers go straight on to the tree's rows,
  // which have to be there by then.
  void AddItems(std::initializer_list<const char*> pPaths) {
    for (const char* path : pPaths)
      fList->Add(MakeItem(path));
    fGui.Advance(1000);
  }
  TVirtualNode* Row(uint32_t pRow) { return fTree.NodeAtRow(pRow); }
  // Replaces the whole selection. The order of the arguments carries no meaning for the presenter:
  // {3, 2} still has row 2 as its first selected row.
  void Select(std::initializer_list<uint32_t> pRows) {
    fTree.ClearSelection();
    for (uint32_t row : pRows)
      fTree.SetSelected(Row(row), true);
  }
  static std::vector<std::string> Paths(const std::vector<TItem>& pItems) {
    std::vector<std::string> paths;
    for (const TItem& item : pItems)
      paths.push_back(item ? item->GetFullPath() : "<none>");
    return paths;
  }
  // Reads the nodes of the tree and not fList, so it shows what is left in the view after a
  // callback has deleted nodes. A node without an item would crash here.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (TVirtualNode* node = fTree.GetFirst(); node; node = fTree.GetNext(node))
      rows.push_back(fPresenter->ItemOfNode(node)->GetFullPath());
    return rows;
  }
  /// The tree's key event as a key press gives it; true when it was used.
  bool Press(int pKey, Qt::KeyboardModifiers pShift = {}) {
    // The handler claims a key by clearing this flag, which therefore has to start as true. A key
    // nobody handles leaves it untouched and Press returns false.
    bool doDefault = true;
    int key = pKey;
    fTree.OnKeyAction(fTree, key, pShift, doDefault);
    return !doDefault;
  }
  TListPresenterSelection& Selection() { return fPresenter->Selection(); }

  test::TSettingsScope fSettings;
  TDrivenGuiThread fGui;
  TVirtualStringTreeEx fTree;
  std::shared_ptr<TSearchContainer> fSearches;
  std::shared_ptr<TResultList> fList = TSearchResultList::Create(nullptr);
  std::shared_ptr<TVellBaseSearchListPresenter> fPresenter;
  // One entry for each command that reached the runner, in the order of the calls. It is not
  // cleared between steps, so tests that count runs clear it themselves.
  std::vector<std::pair<TShellAction, std::vector<std::string>>> fRuns;
};

// --- Keys ------------------------------------------------------------------------------------

struct TKeyCase {
  const char* Name;
  int Key;
  Qt::KeyboardModifiers Shift;
  bool ReadOnly;
  // What Press must return, apart from whether anything ran: F2 in read-only mode is handled and
  // yet starts no run and no edit.
  bool Handled;
  std::vector<TShellAction> Runs; // what reached the file operations
  int Edits;                      // in-place edits started
};

TEST_F(ListSelectionTest, KeyTableWithTheReadOnlyAndRenameGuards) {
  // Delete and Shift+Delete both ask for confirmation. Without a GUI and with the switch on, the
  // answer is yes without a modal window, which would otherwise hold up the loop.
  test::TNoGuiDialogs noGui;
  TDSMDialog::SetConfirmDestructiveWithoutGui(true); // the deletions are meant here
  AddItems({"/d/a.txt", "/d/b.txt"});
  int edits = 0;
  // Counting takes the place of the in-place editor, so F2 can be checked without an edit being
  // open when the next case begins.
  fPresenter->GetListEvents()->OnEditNode = [&](TVirtualNode*) { ++edits; };
  using A = TShellAction;
  const TKeyCase cases[] = {
      {"Delete", Qt::Key_Delete, {}, false, true, {A::saDelete}, 0},
      {"ShiftDelete", Qt::Key_Delete, Qt::ShiftModifier, false, true, {A::saDeleteNoUndo}, 0},
      {"DeleteReadOnly", Qt::Key_Delete, {}, true, false, {}, 0},
      {"CutReadOnly", Qt::Key_X, Qt::ControlModifier, true, false, {}, 0},
      {"Copy", Qt::Key_C, Qt::ControlModifier, false, true, {A::saCopy}, 0},
      {"Enter", Qt::Key_Return, {}, false, true, {A::saDefault}, 0},
      {"AltEnter", Qt::Key_Return, Qt::AltModifier, false, true, {A::saProperties}, 0},
      {"F2", Qt::Key_F2, {}, false, true, {}, 1},
      {"F2ReadOnly", Qt::Key_F2, {}, true, true, {}, 0}, // taken, but no rename
      {"F5WithoutFolder", Qt::Key_F5, {}, false, false, {}, 0},
      {"Letter", Qt::Key_A, {}, false, false, {}, 0},
  };
  // Runs, edit count and selection are set afresh for every case, so a row of the table does not
  // depend on the ones before it and can be moved or removed.
  for (const TKeyCase& c : cases) {
    fRuns.clear();
    edits = 0;
    Select({0});
    fSettings.Options()->SetReadOnlyMode(c.ReadOnly);
    EXPECT_EQ(Press(c.Key, c.Shift), c.Handled) << c.Name;
    std::vector<TShellAction> runs;
    for (const auto& run : fRuns)
      runs.push_back(run.first);
    EXPECT_EQ(runs, c.Runs) << c.Name;
    EXPECT_EQ(edits, c.Edits) << c.Name;
  }
  // Read-only mode has to be off before the last check. Otherwise Delete would be refused by that
  // guard and the check would say nothing about the empty selection.
  fSettings.Options()->SetReadOnlyMode(false);
  // Without a selection only Paste and F5 mean something.
  fTree.ClearSelection();
  fRuns.clear();
  EXPECT_FALSE(Press(Qt::Key_Delete));
  EXPECT_TRUE(fRuns.empty());
}

// The length ends before the last dot: "report.final.docx" gives 6 + 1 + 5 = 12. A dot at the very
// start opens no extension, so ".gitignore" keeps all 10. Lengths count bytes: in the accented
// name both accented letters take two, which makes 1 + 2 + 3 + 2 = 8.
TEST(RenamePreselectionTest, TheNameWithoutItsExtensionIsPreselected) {
  const std::pair<const char*, size_t> cases[] = {
      {"report.final.docx", 12},
      {"README", 6},
      {".gitignore", 10},
      {"a.b", 1},
      {"archive.tar.gz", 11},
      {"trailing.", 8},
      {"", 0},
      {"r\xC3\xA9sum\xC3\xA9.pdf", 8}, // bytes of the UTF-8 text
  };
  for (const auto& [name, length] : cases)
    EXPECT_EQ(NameWithoutExtensionLength(name), length) << name;
}

// The row's text is compared only as far as the typed text goes. "report 9" has 8 characters and
// meets "Report 1", so 9 against 1 gives a positive sign, although the whole number 10 would sort
// after 9. "REPORT 1" equals that start apart from case and gives 0.
TEST_F(ListSelectionTest, TypeAheadMatchesTheStartOfTheNameInNaturalOrderWithoutCase) {
  AddItems({"/d/Report 10.txt"});
  ASSERT_TRUE(fTree.OnIncrementalSearch);
  fPresenter->SetColumns({MetaDataColumn(TViewType::vt_Name)});
  struct TCase {
    const char* Typed;
    int Sign; // of the comparison of the typed text with the row's start
  };
  for (const TCase& c : {TCase{"rep", 0}, TCase{"REPORT 1", 0}, TCase{"report 9", 1},
                         TCase{"report 0", -1}, TCase{"s", 1}, TCase{"a", -1}}) {
    // The start value 99 reveals a handler that never writes its result: the sign would be
    // positive and fail the cases that expect 0 or -1.
    int result = 99;
    fTree.OnIncrementalSearch(fTree, fTree.GetFirst(), c.Typed, result);
    // Reduces the result to -1, 0 or 1, since only the sign of the comparison is fixed and not its
    // size.
    EXPECT_EQ((result > 0) - (result < 0), c.Sign) << c.Typed;
  }
}

// --- The walk ----------------------------------------------------------------------------------

TEST_F(ListSelectionTest, BackwardWalkMayDeleteEveryItemItVisitsWithoutSkippingOne) {
  AddItems({"/d/a", "/d/b", "/d/c", "/d/d", "/d/e"});
  Select({0, 2, 3});
  std::vector<std::string> visited;
  auto deleteVisited = [&](const std::shared_ptr<IMetaDataFormatter>& pItem, bool&) {
    visited.push_back(pItem->GetFormattedString(MetaDataColumn(TViewType::vt_FullPath)));
    TVirtualNode* node = nullptr;
    // The item must still be mapped to its node while it is visited; the callback has no other way
    // to find the node it deletes.
    ASSERT_TRUE(fPresenter->Mapper().TryGetValue(pItem.get(), node));
    fTree.DeleteNode(node);
  };
  TDummyProgressControl progress;
  Selection().IterateItems(deleteVisited, TMarkState::ms_Selected, TIterateNodeKind::nkAll,
                           &progress);
  EXPECT_EQ(visited, (std::vector<std::string>{"/d/d", "/d/c", "/d/a"}));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"/d/b", "/d/e"}));
  EXPECT_EQ(fTree.SelectedCount(), 0u);
  // The maximum is the number of selected rows, 3, and not the 5 rows of the tree.
  EXPECT_EQ(progress.GetMax(), 3);

  // Every node, stopped after the second.
  visited.clear();
  Selection().IterateItems(
      [&](const std::shared_ptr<IMetaDataFormatter>& pItem, bool& pStop) {
        deleteVisited(pItem, pStop);
        // deleteVisited has already added its entry, so the flag goes up during the second visit.
        // The item of that visit is still deleted; stopping only prevents further visits.
        pStop = visited.size() == 2;
      },
      TMarkState::ms_All, TIterateNodeKind::nkAll, nullptr);
  EXPECT_EQ(visited, (std::vector<std::string>{"/d/e", "/d/b"}));
  EXPECT_TRUE(fTree.IsEmpty());
}

TEST_F(ListSelectionTest, WalkByCheckStateAndKindAndCancellation) {
  AddItems({"/d/a", "/d/b", "/d/c"});
  fTree.SetCheckState(Row(1), TCheckState::csCheckedNormal);
  // Returns the paths in the order of the visits, which is from the last row to the first: "/d/c"
  // comes before "/d/a" in the unchecked result.
  auto walk = [&](TMarkState pMarkState, TIterateNodeKind pKind) {
    std::vector<std::string> visited;
    Selection().IterateItems(
        [&](const std::shared_ptr<IMetaDataFormatter>& pItem, bool&) {
          visited.push_back(pItem->GetFormattedString(MetaDataColumn(TViewType::vt_FullPath)));
        },
        pMarkState, pKind, nullptr);
    return visited;
  };
  EXPECT_EQ(walk(TMarkState::ms_Checked, TIterateNodeKind::nkAll),
            (std::vector<std::string>{"/d/b"}));
  EXPECT_EQ(walk(TMarkState::ms_UnChecked, TIterateNodeKind::nkAll),
            (std::vector<std::string>{"/d/c", "/d/a"}));
  // The rows are a flat list in which no node has children, so this kind matches none of them even
  // with ms_All.
  EXPECT_TRUE(walk(TMarkState::ms_All, TIterateNodeKind::nkWithChildren).empty());
  // The user cancels while the first item is worked on.
  TDummyProgressControl progress;
  std::vector<std::string> visited;
  Selection().IterateItems(
      [&](const std::shared_ptr<IMetaDataFormatter>& pItem, bool&) {
        visited.push_back(pItem->GetFormattedString(MetaDataColumn(TViewType::vt_FullPath)));
        progress.Cancel();
      },
      TMarkState::ms_All, TIterateNodeKind::nkAll, &progress);
  // Cancelling does not take back the visit in progress. "/d/c" is finished and counted, which
  // puts the position at 1 of 3, and the walk ends before "/d/b".
  EXPECT_EQ(visited, (std::vector<std::string>{"/d/c"}));
  EXPECT_EQ(progress.GetMax(), 3);
  EXPECT_EQ(progress.GetPosition(), 1);
}

// The first selected row decides for all of them; rows are not toggled one by one. With row 0
// checked and rows 1 and 2 not, the first press clears all three and the second checks all three.
TEST_F(ListSelectionTest, SpaceGivesEverySelectedRowTheOppositeOfTheFirstsCheck) {
  AddItems({"/d/a", "/d/b", "/d/c", "/d/d"});
  std::vector<std::pair<TMarkState, TElementOperation>> told;
  Selection().OnMarkStateChanged = [&](TMarkState pMarkState, TElementOperation pOperation) {
    told.emplace_back(pMarkState, pOperation);
  };
  // One character per row, 'x' for checked, so a single comparison also shows that rows outside
  // the selection kept their state.
  auto checks = [&] {
    std::string states;
    for (uint32_t row = 0; row < 4; ++row)
      states += fTree.CheckState(Row(row)) == TCheckState::csCheckedNormal ? 'x' : '-';
    return states;
  };
  fTree.SetCheckState(Row(0), TCheckState::csCheckedNormal);
  Select({0, 1, 2});
  EXPECT_TRUE(Press(Qt::Key_Space));
  EXPECT_EQ(checks(), "----");
  EXPECT_TRUE(Press(Qt::Key_Space));
  EXPECT_EQ(checks(), "xxx-");
  Select({3, 2});
  EXPECT_TRUE(Press(Qt::Key_Space)); // the first in tree order is checked
  EXPECT_EQ(checks(), "xx--");
  // Three key presses give three notifications, however many rows each one changed. The mark state
  // told is ms_Checked even for the last press, which removed checks: it names the set that
  // changed and not the new state.
  EXPECT_EQ(told.size(), 3u);
  EXPECT_EQ(told.back(), std::make_pair(TMarkState::ms_Checked, TElementOperation::tvoChanged));
  // The summary has to follow the tree: rows 0 and 1 are the two still checked.
  EXPECT_EQ(fPresenter->GetResultSummary()->NumberOfItems(TMarkState::ms_Checked), 2);
}

// --- Menu and commands ---------------------------------------------------------------------------

TEST_F(ListSelectionTest, MoreThanTenThousandItemsGetThePlainMenuAndRenameFollowsTheCount) {
  for (int i = 0; i < 10001; ++i)
    fList->Add(MakeItem("/d/f" + std::to_string(i)));
  fGui.Advance(1000);
  int popups = 0;
  int shellMenus = 0;
  Selection().OnPopupMenu = [&](const QPoint&) { ++popups; };
  Selection().OnShellContextMenu = [&](const std::vector<TItem>&, const QPoint&) {
    ++shellMenus;
    return TShellAction::saUnknown;
  };
  fTree.SelectAll(false);
  Selection().ShowContextMenu(QPoint(10, 10));
  EXPECT_EQ(popups, 1);
  EXPECT_EQ(shellMenus, 0);
  // Copy and cut of so many are refused as well.
  EXPECT_FALSE(
      fPresenter->InvokeCommandOnSelected(TShellCommand::Create(TShellAction::saCopy, "")));
  EXPECT_TRUE(fRuns.empty());

  // This brings the selection down to 10,000, which is within the limit, so the second plain menu
  // is due to the missing root and not to the count.
  fTree.SetSelected(Row(0), false);
  Selection().ShowContextMenu(QPoint(10, 10));
  EXPECT_EQ(shellMenus, 0) << "items without a root have no shell menu";
  EXPECT_EQ(popups, 2);
}

// 10,000 is the most the shell menu, copy and cut take; one more and the
// menu is the plain one and copy and cut do nothing.
TEST_F(ListSelectionTest, TenThousandItemsStillGetTheShellMenuAndCopyAndCut) {
  // The items need a root here; without one the plain menu would come at any count and the limit
  // could not be seen.
  auto root = std::make_shared<TPrefixRoot>("file:", true);
  for (int i = 0; i < 10001; ++i)
    fList->Add(SelectionItemOf(root, "/d/f" + std::to_string(i)));
  fGui.Advance(1000);
  int popups = 0;
  size_t shellMenuItems = 0;
  Selection().OnPopupMenu = [&](const QPoint&) { ++popups; };
  Selection().OnShellContextMenu = [&](const std::vector<TItem>& pItems, const QPoint&) {
    shellMenuItems = pItems.size();
    return TShellAction::saUnknown;
  };
  struct TCase {
    uint32_t Selected;
    bool ShellMenu;
    bool CopyAndCut;
  };
  for (const TCase& c : {TCase{10000, true, true}, TCase{10001, false, false}}) {
    SCOPED_TRACE(c.Selected);
    fTree.SelectAll(false);
    // Rows count from 0, so row 10000 is the last of the 10,001 items. Deselecting it leaves
    // exactly 10,000 selected.
    if (c.Selected < 10001)
      fTree.SetSelected(Row(10000), false);
    ASSERT_EQ(fTree.SelectedCount(), c.Selected);
    popups = 0;
    shellMenuItems = 0;
    Selection().ShowContextMenu(QPoint(10, 10));
    // The count stays 0 when the shell menu is not asked for, so this checks both which menu came
    // and that it was given the whole selection.
    EXPECT_EQ(shellMenuItems, c.ShellMenu ? c.Selected : 0u);
    EXPECT_EQ(popups, c.ShellMenu ? 0 : 1);
    for (TShellAction action : {TShellAction::saCopy, TShellAction::saCut}) {
      fRuns.clear();
      EXPECT_EQ(fPresenter->InvokeCommandOnSelected(TShellCommand::Create(action, "")),
                c.CopyAndCut);
      // Fatal on a mismatch, because the first run is read by index right after it.
      ASSERT_EQ(fRuns.size(), c.CopyAndCut ? 1u : 0u);
      if (c.CopyAndCut) {
        EXPECT_EQ(fRuns[0].first, action);
        EXPECT_EQ(fRuns[0].second.size(), c.Selected);
      }
    }
  }
}

// Rename chosen in the shell menu goes one of two ways by the size of the selection: a single item
// is edited in its row through OnEditNode, several are handed together to OnBulkRename.
TEST_F(ListSelectionTest, RenameFromTheShellMenuEditsOneItemAndRenamesSeveralInBulk) {
  auto root = std::make_shared<TPrefixRoot>("file:", true);
  fList->Add(SelectionItemOf(root, "/d/a"));
  fList->Add(SelectionItemOf(root, "/d/b"));
  fGui.Advance(1000);
  int popups = 0;
  Selection().OnPopupMenu = [&](const QPoint&) { ++popups; };
  // Answers as if Rename had been picked at once, which leaves the routing of that answer as the
  // thing under test.
  Selection().OnShellContextMenu = [](const std::vector<TItem>&, const QPoint&) {
    return TShellAction::saRename;
  };
  TVirtualNode* edited = nullptr;
  std::vector<std::string> bulk;
  Selection().OnEditNode = [&](TVirtualNode* pNode, TColumnIndex) { edited = pNode; };
  Selection().OnBulkRename = [&](std::vector<TItem> pItems) { bulk = Paths(pItems); };
  Select({1});
  Selection().ShowContextMenu(QPoint(1, 1));
  EXPECT_EQ(edited, Row(1));
  EXPECT_TRUE(bulk.empty());
  Select({0, 1});
  // Cleared so that a null afterwards proves the bulk path did not open an editor as well.
  edited = nullptr;
  Selection().ShowContextMenu(QPoint(1, 1));
  EXPECT_EQ(edited, nullptr);
  EXPECT_EQ(bulk, (std::vector<std::string>{"/d/a", "/d/b"}));
  // In read-only mode the plain menu replaces the shell menu. The two menus before left popups at
  // 0, so a count of 1 belongs to this call alone.
  fSettings.Options()->SetReadOnlyMode(true);
  Selection().ShowContextMenu(QPoint(1, 1));
  EXPECT_EQ(popups, 1);
  fSettings.Options()->SetReadOnlyMode(false);
}

TEST_F(ListSelectionTest, PasteGoesIntoOneSelectedFolderOnly) {
  test::TNoGuiDialogs noGui;
  fList->Add(MakeItem("/d/folder", 0, true));
  fList->Add(MakeItem("/d/file"));
  fGui.Advance(1000);
  std::vector<std::string> pasted;
  // The items given to the runner for a paste are its target, here the selected folder, and not
  // the things to be pasted.
  Selection().SetCommandRunner(
      [&](std::vector<TItem> pItems, const TShellCommand&,
          TListPresenterSelection::TFinishedCallback) { pasted = Paths(pItems); });
  const TShellCommand paste = TShellCommand::Create(TShellAction::saPaste, "");
  Select({0});
  EXPECT_TRUE(Selection().InvokeCommandOnSelected(paste));
  EXPECT_EQ(pasted, (std::vector<std::string>{"/d/folder"}));
  pasted.clear();
  Select({1});
  EXPECT_FALSE(Selection().InvokeCommandOnSelected(paste));
  // Two selected items are refused even though one of them is a folder, because the target would
  // not be unique.
  Select({0, 1});
  EXPECT_FALSE(Selection().InvokeCommandOnSelected(paste));
  EXPECT_TRUE(pasted.empty());
  // The default action while default actions are off: taken, nothing run.
  fSettings.Options()->SetReadOnlyMode(true);
  Select({1});
  EXPECT_TRUE(
      Selection().InvokeCommandOnSelected(TShellCommand::Create(TShellAction::saDefault, "")));
  // The true above only says that the command was taken; the runner was not called.
  EXPECT_TRUE(pasted.empty());
  fSettings.Options()->SetReadOnlyMode(false);
}

// --- Filter values
// --------------------------------------------------------------------------------

TEST_F(ListSelectionTest, FilterValuesAreGroupedDistinctAndTrimmed) {
  const TShellColumnId permissions = MetaDataColumn(TViewType::vt_Permissions);
  for (const char* text :
       {"Allow: Read; Allow: Write", " Allow: Read ;Deny: Delete", ";;", "Special"}) {
    auto item = MakeConstructed<TPermissionsItem>(nullptr);
    item->SetFullPath(std::string("/d/") + text);
    item->Permissions = text;
    fList->Add(item);
  }
  fGui.Advance(1000);
  EXPECT_TRUE(Selection().CollectFilterValues(permissions, ";").empty()) << "no current folder";
  // The same question came back empty just before; values are collected only once the presenter
  // has a current folder.
  fPresenter->Update(MakeItem("/d", 0, true), TUpdateLevel::ualFull);
  EXPECT_EQ(Selection().CollectFilterValues(permissions, ";"),
            (std::vector<std::string>{"//Allow", "Read", "Write", "//Deny", "Delete", "Special"}));
  const std::vector<std::string> whole = Selection().GetAvailableFilterValues(permissions);
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(whole.front(), "No filter");
  // Without a separator a text is split only into its group and the rest. That gives "//Allow",
  // its two rests, ";;" and "Special", which is 5, plus the leading "No filter".
  EXPECT_EQ(whole.size(), 1u + 5u)
      << "whole texts: Allow with its two rests, then \";;\" and Special";
  const std::vector<TShellColumnId> multi = TListPresenterSelection::GetMultiValueFilterMetaData();
  EXPECT_NE(std::find(multi.begin(), multi.end(), permissions), multi.end());
}

// --- Selection cache and workers
// ------------------------------------------------------------------

// Another selection of the same size, before the change event has come (the
// tree is inside an update), must not be answered from the cache.
TEST_F(ListSelectionTest, SelectedObjectsFollowASelectionOfTheSameSize) {
  AddItems({"/d/a", "/d/b", "/d/c", "/d/d"});
  Select({0, 1});
  EXPECT_EQ(Paths(Selection().GetSelectedObjects()), (std::vector<std::string>{"/d/a", "/d/b"}));
  EXPECT_EQ(Paths(Selection().GetSelectedObjects()), (std::vector<std::string>{"/d/a", "/d/b"}));
  EXPECT_EQ(Selection().SelectionCacheBuilds(), 1) << "the second call is the cache's";
  const uint64_t age = Selection().GetSelectionAge();
  // The open update holds back the change event while the selection goes from rows 0 and 1 to rows
  // 2 and 3. The count is 2 before and after, so a cache that relied on the event or on the count
  // would still return "/d/a" and "/d/b".
  fTree.BeginUpdate();
  Select({2, 3});
  EXPECT_EQ(Paths(Selection().GetSelectedObjects()), (std::vector<std::string>{"/d/c", "/d/d"}));
  fTree.EndUpdate();
  // Only growth is checked, since clearing and selecting row by row may raise the age by more than
  // one.
  EXPECT_GT(Selection().GetSelectionAge(), age);
  EXPECT_EQ(Selection().GetSelectedCount(), 2u);
}

TEST_F(ListSelectionTest, MarkStatesAndTheStatesThatCannotBeSet) {
  AddItems({"/d/a", "/d/b"});
  Select({1});
  auto item = std::dynamic_pointer_cast<IMetaDataFormatter>(fPresenter->ItemOfNode(Row(1)));
  auto other = std::dynamic_pointer_cast<IMetaDataFormatter>(fPresenter->ItemOfNode(Row(0)));
  EXPECT_TRUE(Selection().MatchesMarkState(item, TMarkState::ms_Selected));
  EXPECT_FALSE(Selection().MatchesMarkState(other, TMarkState::ms_Selected));
  EXPECT_TRUE(Selection().MatchesMarkState(other, TMarkState::ms_UnSelected));
  EXPECT_TRUE(Selection().MatchesMarkState(other, TMarkState::ms_All));
  // ms_UnSpecified describes no state an item could be in, so asking for it throws instead of
  // returning false.
  EXPECT_THROW(Selection().MatchesMarkState(item, TMarkState::ms_UnSpecified),
               EUnknownEnumException);
  EXPECT_THROW(TListPresenterSelection::SetStateInView(), ENotImplemented);
  const TViewStates states = Selection().GetStateInViewFlags(item);
  EXPECT_TRUE(states.Contains(TViewState::vsSelected));
  EXPECT_TRUE(states.Contains(TViewState::vsVisible));
  EXPECT_TRUE(states.Contains(TViewState::vsExpanded)) << "no current object";
  EXPECT_FALSE(states.Contains(TViewState::vsChecked));
}

// An export thread asks for the view states: the question waits on the GUI
// thread's queue, the GUI thread never waits for the worker, and a disposed
// presenter releases a waiting worker with no states.
TEST_F(ListSelectionTest, ViewStatesForAnExportNeverBlockTheGuiThread) {
  AddItems({"/d/a", "/d/b"});
  Select({0});
  auto item = std::dynamic_pointer_cast<IMetaDataFormatter>(fPresenter->ItemOfNode(Row(0)));
  std::atomic<bool> done{false};
  TRecursionLevel level;
  // The worker writes level before it sets done, and the test reads level only after the join, so
  // the plain variable needs no lock.
  std::thread exporter([&] {
    level = Selection().GetRecursionLevel(true, nullptr);
    done = true;
  });
  // The worker's question is answered from the GUI thread's queue, so this thread must keep
  // processing until done is set. Joining first would leave both threads waiting for each other.
  EXPECT_TRUE(fGui.Dispatcher().ProcessUntil([&] { return done.load(); }, 60000));
  exporter.join();
  ASSERT_NE(level.QueryablePresenter, nullptr);
  EXPECT_TRUE(level.QueryablePresenter->HasViewState(*item, TViewState::vsSelected));
  EXPECT_EQ(level.Value, TRecursionLevel::cUnlimited);

  std::atomic<bool> released{false};
  std::thread waiting([&] {
    level = Selection().GetRecursionLevel(true, nullptr);
    released = true;
  });
  // Dispose has to come before the join, as nothing processes the queue any more. The worker may
  // ask before or after it, and both orders must end without a presenter. level still holds the
  // earlier answer, so the null at the end shows that it was overwritten.
  Selection().Dispose(); // the GUI thread never pumps for it
  waiting.join();
  EXPECT_TRUE(released.load());
  EXPECT_EQ(level.QueryablePresenter, nullptr);
}

// --- Confirmations ------------------------------------------------------------------------------

TEST(ItemDialogTextsTest, DeleteQuestionsNameTheItemOrCountThem) {
  const TItem file = MakeItem("/home/u/report.pdf");
  EXPECT_EQ(TDSMDialog::DeleteConfirmationText({file}, false),
            "Are you sure you want to Delete \"report.pdf\"?");
  EXPECT_EQ(TDSMDialog::DeleteConfirmationText({file, file, file}, true),
            "Are you sure you want to permanently delete these 3 items?");
  EXPECT_EQ(TDSMDialog::DeleteConfirmationText({}, false),
            "Are you sure you want to Delete these 0 items?");
  EXPECT_EQ(TDSMDialog::ErrorMessageText("Access denied", "/home/u/x"),
            "Path \"/home/u/x\": Access denied");
  // The path is put in front only when the message does not mention it yet. That search ignores
  // case and the trailing slash, so "/home/u/x/" is found in "/HOME/U/X" and the message stays as
  // it is.
  EXPECT_EQ(TDSMDialog::ErrorMessageText("cannot open /HOME/U/X for reading", "/home/u/x/"),
            "cannot open /HOME/U/X for reading");
  EXPECT_EQ(TDSMDialog::ErrorMessageText("Access denied", ""), "Access denied");
}

TEST(ItemDialogTextsTest, SystemFolderWarningListsTenCriticalPathsOfLocalRootsAndCountsTheRest) {
  // The upper-case prefix shows that a root counts as local whatever the case of its protocol.
  auto local = std::make_shared<TPrefixRoot>("FILE:", true);
  auto remote = std::make_shared<TPrefixRoot>("sftp:", true);
  THierarchicalObjects items;
  for (int i = 0; i < 12; ++i)
    items.push_back(SelectionItemOf(local, "/etc/conf" + std::to_string(i)));
  items.push_back(SelectionItemOf(remote, "/usr/lib/libc.so")); // another protocol: never checked
  items.push_back(SelectionItemOf(local, "/home/u/notes.txt"));
  const TDSMDialog::TSystemFolderWarning warning =
      TDSMDialog::SystemFolderWarning(items, TFileOperationType::DeleteOperation);
  EXPECT_EQ(warning.CriticalCount, 12);
  std::string expected;
  for (int i = 0; i < 10; ++i)
    expected += "\"/etc/conf" + std::to_string(i) + "\"\r\n";
  // Ten of the twelve paths are listed by name, which leaves 12 - 10 = 2 for this line, while
  // CriticalCount keeps the full 12.
  expected += " and 2 more critical file(s)\r\n\r\nDo you want to proceed?";
  EXPECT_EQ(warning.Message, expected);
  EXPECT_EQ(warning.Title, "You are attempting to delete files from a system folder. This may "
                           "affect the stability of your system.");
  // The last item is the notes file in a home folder: its root is local, but its path is not
  // critical, so the count is 0.
  EXPECT_EQ(TDSMDialog::SystemFolderWarning({items.back()}, TFileOperationType::MoveOperation)
                .CriticalCount,
            0);
}

// Paths are matched by whole folder names, so "/etcetera/x" is not below "/etc". Some folders are
// critical only themselves: "/home" is, "/home/u/x" is not. "/usr/local/bin/tool" is not critical
// either, although "/usr" and "/usr/lib/x/y.so" are.
TEST(ItemDialogTextsTest, AFileBelowASystemFolderIsAsCriticalAsTheFolder) {
  const std::pair<const char*, bool> cases[] = {
      {"/", true},
      {"/etc", true},
      {"/etc/", true},
      {"/etc/passwd", true},
      {"/usr/lib/x/y.so", true},
      {"/usr", true},
      {"/home", true},
      {"/home/u/x", false},
      {"/usr/local/bin/tool", false},
      {"/etcetera/x", false},
      {"/tmp/x", false},
      {"", false},
  };
  for (const auto& [path, critical] : cases)
    EXPECT_EQ(IsInSystemCriticalFolder(path), critical) << path;
}

TEST_F(ListSelectionTest, NothingDestructiveRunsInNoGuiModeUnlessSwitchedOn) {
  test::TNoGuiDialogs noGui;
  // A root that refuses the trash, the case for which the forced deletion has a confirmation of
  // its own.
  auto local = std::make_shared<TPrefixRoot>("file:", false);
  const TItem item = SelectionItemOf(local, "/home/u/a");
  fList->Add(item);
  fGui.Advance(1000);
  Select({0});
  EXPECT_FALSE(TDSMDialog::ShowDeleteConfirmation({item}, false));
  EXPECT_FALSE(TDSMDialog::ShowForceDeleteConfirmation({{local, {item}}}));
  EXPECT_FALSE(TDSMDialog::WarnForSystemFolders({SelectionItemOf(local, "/etc/x")},
                                                TFileOperationType::MoveOperation));
  EXPECT_TRUE(TDSMDialog::WarnForSystemFolders({item}, TFileOperationType::MoveOperation))
      << "nothing critical: no question";
  // Both keys count as used although the deletion is refused; only the empty fRuns shows that
  // nothing ran.
  EXPECT_TRUE(Press(Qt::Key_Delete));
  EXPECT_TRUE(Press(Qt::Key_Delete, Qt::ShiftModifier));
  EXPECT_TRUE(fRuns.empty());
  // The runner is now set on the selection itself, so the direct call below is checked without the
  // path through the key handler.
  Selection().SetCommandRunner([&](std::vector<TItem> pItems, const TShellCommand& pCommand,
                                   TListPresenterSelection::TFinishedCallback) {
    fRuns.emplace_back(pCommand.Action(), Paths(pItems));
  });
  EXPECT_TRUE(
      Selection().InvokeCommandOnSelected(TShellCommand::Create(TShellAction::saDelete, "")));
  EXPECT_TRUE(fRuns.empty());

  // From here the same confirmations answer yes, and the single run recorded after it comes from
  // the one Delete pressed with the switch on.
  TDSMDialog::SetConfirmDestructiveWithoutGui(true);
  EXPECT_TRUE(TDSMDialog::ShowForceDeleteConfirmation({{local, {item}}}));
  EXPECT_TRUE(Press(Qt::Key_Delete));
  ASSERT_EQ(fRuns.size(), 1u);
  EXPECT_EQ(fRuns[0].first, TShellAction::saDelete);
}

TEST_F(ListSelectionTest, TheDeleteQuestionIsAskedAndNoKeepsTheFiles) {
  AddItems({"/home/u/a"});
  Select({0});
  // The answer has to be arranged before the key press, because the press does not return until
  // the modal question is closed.
  test::WhenModalShows([](QWidget* pDialog) {
    QAbstractButton* no = test::FindButton(pDialog, QStringLiteral("Button7"));
    ASSERT_NE(no, nullptr);
    no->click();
  });
  // Answering no still uses up the key; the refusal shows only in the missing run.
  EXPECT_TRUE(Press(Qt::Key_Delete));
  EXPECT_TRUE(fRuns.empty());
  test::WhenModalShows([](QWidget* pDialog) {
    QAbstractButton* yes = test::FindButton(pDialog, QStringLiteral("Button6"));
    ASSERT_NE(yes, nullptr);
    yes->click();
  });
  EXPECT_TRUE(Press(Qt::Key_Delete));
  ASSERT_EQ(fRuns.size(), 1u);
  EXPECT_EQ(fRuns[0].second, (std::vector<std::string>{"/home/u/a"}));
}

TEST_F(ListSelectionTest, ErrorsOfAFinishedCommandAreListedUnlessItWasCancelled) {
  std::vector<std::pair<std::string, std::vector<std::string>>> shown;
  // Stands in for the window with the item list and records what it would show. It also fixes the
  // two columns, the display path and the error.
  TDSMDialog::SetItemListShower([&](const THierarchicalObjects& pItems,
                                    const std::vector<TShellColumnId>& pColumns,
                                    const std::string& pMessage, const std::string&) {
    EXPECT_EQ(pColumns, (std::vector<TShellColumnId>{MetaDataColumn(TViewType::vt_DisplayPath),
                                                     MetaDataColumn(TViewType::vt_Error)}));
    shown.emplace_back(pMessage, Paths(pItems));
  });
  TFileOperationOptions options;
  options.OperationType = TFileOperationType::MoveOperation;
  const TItem failed = MakeItem("/d/locked");
  // The last argument says that the command was cancelled. The failed item is then dropped without
  // a list, even though there is one.
  Selection().CommandOnSelectedFinished(options, {}, {failed}, true);
  EXPECT_TRUE(shown.empty());
  // Called from a worker, the method only queues the list for the GUI thread. Nothing is shown
  // after the join, and the one entry appears when Pump runs the queue.
  std::thread worker([&] { Selection().CommandOnSelectedFinished(options, {}, {failed}, false); });
  worker.join(); // returns without the GUI thread
  EXPECT_TRUE(shown.empty());
  fGui.Pump();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "Errors detected within the last file operation:");
  EXPECT_EQ(shown[0].second, (std::vector<std::string>{"/d/locked"}));
  // The shower refers to the local variable shown and would outlive it, so it has to be removed
  // before the test returns.
  TDSMDialog::SetItemListShower(nullptr);
}

} // namespace
} // namespace norvane
