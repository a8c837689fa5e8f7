// The header menu and the column selection dialog, driven as a person
// drives them: a right click on the header, clicks on menu entries and on
// the dialog's buttons; and the browse-for-folder options.
#include "../ui/FakeUiClock.h"
#include "TestShellList.h"
#include "foundation/Exceptions.h"
#include "shell/ColumnCatalogue.h"
#include "shellui/Dialogs.h"
#include "shellui/SearchEdit.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace norvane::test {
namespace {

using C = TShellColumns;

// Drives the list and its dialogs with synthesized Qt events and checks both the widgets and the
// list's own answers. The fixture shows a two-file folder; its tests open the header menu, look up
// an entry and click it. A modal dialog blocks its caller, so such a test queues a zero timer
// first, which then runs inside the dialog's event loop. The column dialog is also tested alone
// through TDialogFixture, configured before InitializeDialog fills its rows. The browse tests
// change process-wide state, the last folder and the no-GUI flag, and put it back.
class ShellListMenus : public ::testing::Test {
protected:
  void SetUp() override {
    fFolder.File("a.txt", 1);
    fFolder.File("b.txt", 2);
    fList.resize(700, 300);
    fList.Open(fFolder.Path());
    fList.show();
  }
  void TearDown() override {
    // An ASSERT that fails ends a test early and can leave its menu open; the next OpenHeaderMenu
    // would then find that one as the active popup.
    if (QWidget* popup = QApplication::activePopupWidget())
      popup->close();
  }
  /// Right-clicks the header at x and returns the menu that opened.
  QMenu* OpenHeaderMenu(int pX) {
    const QPoint at(pX, fList.header()->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                            fList.header()->viewport()->mapToGlobal(at));
    // sendEvent delivers the event before it returns, so the menu must already be up on the next
    // line; the header has to open it without blocking.
    QApplication::sendEvent(fList.header()->viewport(), &event);
    // The cast of a null popup is null, which is how the tests see that no menu opened.
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
  }
  // Compares the whole text, case included, and returns null when nothing matches, so callers
  // assert the result before they use it.
  static QAction* Entry(QMenu* pMenu, const std::string& pText) {
    for (QAction* action : pMenu->actions())
      if (action->text().toStdString() == pText)
        return action;
    return nullptr;
  }
  // Clicks the middle of the entry in the menu's own coordinates, so the menu's mouse handling
  // runs as it would for a person, instead of the action being triggered directly.
  static void Click(QMenu* pMenu, QAction* pAction) {
    QTest::mouseClick(pMenu, Qt::LeftButton, {}, pMenu->actionGeometry(pAction).center());
  }

  // Declared before the list, so the list is destroyed first and does not outlive its folder
  // object.
  TTempFolder fFolder;
  TTestShellList fList;
};

TEST_F(ShellListMenus, HeaderMenuListsTheColumnsAndShowsOrHidesThem) {
  QMenu* menu = OpenHeaderMenu(10);
  ASSERT_NE(menu, nullptr);
  QAction* name = Entry(menu, "Name");
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->isChecked());
  EXPECT_FALSE(name->isEnabled()) << "the name column cannot be hidden";
  QAction* size = Entry(menu, "Size");
  ASSERT_NE(size, nullptr);
  EXPECT_TRUE(size->isChecked());
  ASSERT_FALSE(menu->actions().isEmpty());
  // With n entries the last has index n - 1, so n - 2 is the one just above "Additional...".
  EXPECT_TRUE(menu->actions()[menu->actions().size() - 2]->isSeparator());
  EXPECT_EQ(menu->actions().back()->text().toStdString(), "Additional...");

  Click(menu, size);
  EXPECT_FALSE(fList.IsColumnVisible(C::Size()));
  EXPECT_EQ(fList.Columns().Count(), 3);

  // Right of the last column: the same menu, and the entry brings it back.
  menu = OpenHeaderMenu(fList.header()->length() + 20);
  ASSERT_NE(menu, nullptr);
  // The entry is looked up again because this is a newly opened menu; its check mark has to
  // reflect the hidden column.
  size = Entry(menu, "Size");
  ASSERT_NE(size, nullptr);
  EXPECT_FALSE(size->isChecked());
  Click(menu, size);
  EXPECT_TRUE(fList.IsColumnVisible(C::Size()));
  // Positions count from zero: Size comes back as the second column, right after Name, and not at
  // the end.
  EXPECT_EQ(fList.GetColumnPosition(C::Size()), 1);
}

TEST_F(ShellListMenus, ARefusedChangeRestoresTheCheckMark) {
  int asked = 0;
  // Refuses through pAllow and counts the questions, so a change that was asked about twice would
  // show as well.
  fList.OnBeforeShellColumnChanged = [&asked](QObject*, const TShellColumnId&,
                                              TVellShellColumnChangedEvent, bool& pAllow) {
    ++asked;
    pAllow = false;
  };
  QMenu* menu = OpenHeaderMenu(10);
  ASSERT_NE(menu, nullptr);
  QAction* size = Entry(menu, "Size");
  Click(menu, size);
  EXPECT_EQ(asked, 1);
  // Qt flips a checkable action before its handlers run, so after a refusal the list itself has to
  // set the mark back.
  EXPECT_TRUE(size->isChecked());
  EXPECT_TRUE(fList.IsColumnVisible(C::Size()));
}

TEST_F(ShellListMenus, NoMenuWithoutDetailsOrWhenSwitchedOff) {
  fList.ShowHeaderContextMenu = false;
  EXPECT_EQ(OpenHeaderMenu(10), nullptr);
  // Switched on again so that the second check depends on the details view alone.
  fList.ShowHeaderContextMenu = true;
  fList.SetDetails(false);
  EXPECT_EQ(OpenHeaderMenu(10), nullptr);
}

TEST_F(ShellListMenus, TheColumnDialogFromTheMenuShowsAndHidesColumns) {
  TFakeUiClockScope clock; // the dialog's filter field searches on this clock
  bool sawDialog = false;
  // Queued before the menu click, because that click does not return until the dialog has closed.
  // An ASSERT in here leaves only the lambda, not the test.
  QTimer::singleShot(0, [&] {
    auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    sawDialog = true;
    auto* rows = form->findChild<QListWidget*>("ColumnsList");
    auto* filter = form->findChild<TVellSearchEdit*>("FilterEdit");
    auto* ok = form->findChild<QPushButton*>("OkButton");
    ASSERT_TRUE(rows && filter && ok);
    // The shown columns come first, checked.
    EXPECT_EQ(rows->item(0)->checkState(), Qt::Checked);
    for (int i = 0; i < rows->count(); ++i)
      if (rows->item(i)->text() == "Size")
        rows->item(i)->setCheckState(Qt::Unchecked);
    QTest::keyClicks(filter, "attr");
    // The search waits on the fake clock, so it is moved on by hand and no real time has to pass
    // before the rows are filtered.
    clock->Advance(250);
    ASSERT_EQ(rows->count(), 1);
    EXPECT_EQ(rows->item(0)->text().toStdString(), "Attributes");
    rows->item(0)->setCheckState(Qt::Checked);
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  QMenu* menu = OpenHeaderMenu(10);
  ASSERT_NE(menu, nullptr);
  Click(menu, menu->actions().back());
  // Had the dialog never opened, the checks in the timer would have been skipped without a
  // failure; this flag catches that.
  EXPECT_TRUE(sawDialog);
  EXPECT_TRUE(fList.IsColumnVisible(C::Attributes()));
  EXPECT_FALSE(fList.IsColumnVisible(C::Size())) << "unchecked while filtered out, still applied";
  EXPECT_TRUE(fList.IsColumnVisible(C::Name()));
}

TEST_F(ShellListMenus, CancellingTheDialogChangesNothing) {
  // Must be queued before ShowColumnSelectionDialog, which returns only once Cancel has closed the
  // dialog.
  QTimer::singleShot(0, [] {
    if (auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
      QTest::mouseClick(form->findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
  });
  const TColumnArray before = fList.GetVisibleColumns();
  fList.ShowColumnSelectionDialog();
  EXPECT_EQ(fList.GetVisibleColumns(), before);
}

// --- The dialog on its own

struct TDialogFixture {
  TTempFolder folder;
  TVellShellColumnSelectionDialog dialog;
  // Only the folder is set here; InitializeDialog is left to each test, so that hooks, selection
  // and mode can be set before the rows are made.
  TDialogFixture() { dialog.FolderIdList = TVellItemIdList::Parse(folder.Path()); }
  // Finds a row among those listed now; null means it is filtered out or was hidden by a hook.
  // Tests call it again after each Filter.
  QListWidgetItem* Row(const std::string& pText) {
    for (int i = 0; i < dialog.ColumnsList()->count(); ++i)
      if (dialog.ColumnsList()->item(i)->text().toStdString() == pText)
        return dialog.ColumnsList()->item(i);
    return nullptr;
  }
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (int i = 0; i < dialog.ColumnsList()->count(); ++i)
      rows.push_back(dialog.ColumnsList()->item(i)->text().toStdString());
    return rows;
  }
};

TEST(ColumnSelectionDialog, TheNameColumnIsListedCheckedAndStaysChecked) {
  TDialogFixture f;
  f.dialog.InitializeDialog();
  QListWidgetItem* name = f.Row("Name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->checkState(), Qt::Checked);
  // The row's change is signalled inside setCheckState, so the dialog has to restore the check
  // before this call returns.
  name->setCheckState(Qt::Unchecked);
  EXPECT_EQ(name->checkState(), Qt::Checked);
  EXPECT_EQ(f.dialog.ColumnsList()->item(0)->text().toStdString(), "Name") << "checked rows first";
}

TEST(ColumnSelectionDialog, FilterByTitleOrCanonicalNameKeepsTheHiddenChecks) {
  TDialogFixture f;
  // Renames Size and hides Owner while the rows are made, so it has to be in place before
  // InitializeDialog.
  f.dialog.OnColumnsAdd = [](QObject*, const TShellColumnId& pId, std::string& pCaption,
                             bool& pHide) {
    if (pId == C::Size())
      pCaption = "Bytes";
    if (pId == C::Owner())
      pHide = true;
  };
  f.dialog.SelectedColumns = {C::WriteTime()};
  f.dialog.InitializeDialog();
  EXPECT_EQ(f.Row("Owner"), nullptr);
  // Upper case on purpose: the rows read "Date", so the match must ignore case.
  f.dialog.Filter("DATE");
  for (const std::string& row : f.Rows())
    EXPECT_NE(row.find("Date"), std::string::npos) << row;
  EXPECT_EQ(f.Rows().front(), "Date modified") << "the checked one first";
  // The caption is "Bytes" now, so only the canonical name can match this text.
  f.dialog.Filter("System.Size");
  EXPECT_EQ(f.Rows(), std::vector<std::string>{"Bytes"});
  f.Row("Bytes")->setCheckState(Qt::Checked);
  f.dialog.Filter("attributes");
  f.Row("Attributes")->setCheckState(Qt::Checked);
  f.dialog.Accept();
  auto has = [](const std::vector<TShellColumnId>& pList, const TShellColumnId& pId) {
    return std::find(pList.begin(), pList.end(), pId) != pList.end();
  };
  // Name was not in the selection given to the dialog, yet it is in the result because it cannot
  // be unchecked. Size and Attributes were checked under different filters.
  for (const TShellColumnId& id : {C::Name(), C::Size(), C::WriteTime(), C::Attributes()})
    EXPECT_TRUE(has(f.dialog.SelectedColumns, id)) << TShellColumnIdText::ToString(id);
  // Never checked and filtered out at the end, a column still has to be reported as deselected.
  EXPECT_TRUE(has(f.dialog.DeselectedColumns, C::CreateTime()));
  EXPECT_FALSE(has(f.dialog.DeselectedColumns, C::Size()));
}

TEST(ColumnSelectionDialog, SingleSelectionWithoutARowAndAdditionalColumns) {
  TDialogFixture f;
  int calls = 0;
  f.dialog.OnAdditionalColumnsAdd = [&calls](QObject*, TShellColumnId& pId, std::string& pCaption,
                                             bool& pFinished) {
    // Counts the calls: pFinished has to end the asking after this first one, while "Score" still
    // becomes a row.
    ++calls;
    pId = TShellColumns::CreateCustomId(42);
    pCaption = "Score";
    pFinished = true; // the column of this call still counts
  };
  f.dialog.AddCustomColumn(TShellColumns::CreateCustomId(7), "Mine");
  f.dialog.SetMultiSelect(false);
  f.dialog.InitializeDialog();
  EXPECT_EQ(calls, 1);
  EXPECT_NE(f.Row("Score"), nullptr);
  EXPECT_NE(f.Row("Mine"), nullptr);
  // In single selection the result comes from the current row; with none chosen, both lists stay
  // empty.
  f.dialog.Accept();
  EXPECT_TRUE(f.dialog.SelectedColumns.empty());
  EXPECT_TRUE(f.dialog.DeselectedColumns.empty());
}

// --- Browse for folder

TEST(BrowseForFolder, OptionsKeepTheEditBoxWithTheNewStyle) {
  using F = TVellBrowseFlag;
  struct TCase {
    TVellBrowseFlags Old, New, Result;
    bool Legacy;
  };
  // Old is set first because the outcome depends on what changes. Row one adds the new style and
  // gets the edit box with it; row two takes the edit box away and loses the new style too; in row
  // three browsing for computers rules the new style out.
  const TCase cases[] = {
      {{}, {F::bfNewDialogStyle}, {F::bfNewDialogStyle, F::bfEditBox}, false},
      {{F::bfNewDialogStyle, F::bfEditBox}, {F::bfNewDialogStyle}, {}, true},
      {{},
       {F::bfNewDialogStyle, F::bfEditBox, F::bfBrowseForComputer},
       {F::bfEditBox, F::bfBrowseForComputer},
       true},
  };
  for (const TCase& c : cases) {
    TVellBrowseForFolder browse;
    browse.SetOptions(c.Old);
    browse.SetOptions(c.New);
    EXPECT_EQ(browse.Options(), c.Result) << c.Old.Bits() << " + " << c.New.Bits();
    EXPECT_EQ(browse.UsesLegacyDialog(), c.Legacy) << c.New.Bits();
  }
  TVellBrowseForFolder browse;
  // No options are set here, so the root alone brings the legacy dialog.
  browse.RootedAt = TVellShellFolder::SF_DRIVES;
  EXPECT_TRUE(browse.UsesLegacyDialog());
}

TEST(BrowseForFolder, NoGuiAnswersAsCancelled) {
  // The flag holds for the whole process and is set back at the end, or later tests would get no
  // dialogs either.
  TProcessState::SetNoGui(true);
  TVellBrowseForFolder browse;
  browse.SetPath("/usr");
  EXPECT_FALSE(browse.Execute());
  // The path set before does not count as an answer: a cancelled run leaves an invalid id list.
  EXPECT_TRUE(browse.ItemIdList()->IsInvalid());
  TProcessState::SetNoGui(false);
}

TEST(BrowseForFolder, ANewDialogStartsWhereTheLastChoiceWas) {
  // The remembered folder is shared by all instances; without this reset an earlier test's choice
  // would show up in the first dialog.
  TVellBrowseForFolder::ResetLastFolder();
  TTempFolder folder;
  {
    TVellBrowseForFolder first;
    EXPECT_TRUE(first.Path().empty());
    QTimer::singleShot(0, [] {
      auto* dialog = QApplication::activeModalWidget();
      ASSERT_NE(dialog, nullptr);
      // Called by name through the meta-object, so the test needs no knowledge of the dialog's
      // class.
      QMetaObject::invokeMethod(dialog, "accept");
    });
    first.SetPath(folder.Path());
    ASSERT_TRUE(first.Execute());
  }
  TVellBrowseForFolder second;
  // No path was set on this instance, so it can only come from the accepted run of the first.
  EXPECT_EQ(second.Path(), folder.Path());
  TVellBrowseForFolder::ResetLastFolder();
}

} // namespace
} // namespace norvane::test
