// The folder combo box: its entries in path order with their captions,
// icons and combo items (case-distinct folders as two entries), finding a
// typed path, the selection and its undo, Enter navigating twice, paste of
// copied files and the close-up clock.
#include "shellui/FolderCombo.h"

#include "../ui/ControlsTestSupport.h"
#include "../ui/FakeUiClock.h"
#include "TestShellList.h"
#include "shell/SystemImageList.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace norvane::test {
namespace {

// The two overrides close the base class off from a real shell: the current path is simply the
// selected entry's path, and a navigation is recorded instead of carried out, so a test can count
// and compare them.
class TTestFolderCombo : public TVellCustomFolderCombo {
public:
  using TVellCustomFolderCombo::TVellCustomFolderCombo;
  // The paths in the order of the calls, repeats included. The Enter test depends on the repeats,
  // because the second navigation goes to the same path as the first.
  std::vector<std::string> Navigations;
  std::string GetPath() override { return SelectedPath(); }
  void NavigateTo(const std::string& pPath) override { Navigations.push_back(pPath); }
};

class FolderCombo : public testing::Test {
protected:
  // Two pairs of names that differ only in case. The file system under the temporary folder has to
  // be case-sensitive, since otherwise create_directories would accept the second name of a pair
  // as already there and two folders would be left.
  void SetUp() override {
    for (const char* name : {"beta", "Alpha", "alpha", "Beta"})
      std::filesystem::create_directories(fFolder.Path() + "/" + name);
  }
  std::string In(const char* pName) const { return fFolder.Path() + "/" + pName; }
  // Reads the texts from the widget's own rows, so the order compared is the one the user would
  // see.
  std::vector<std::string> Captions(const TVellCustomFolderCombo& pCombo) const {
    std::vector<std::string> captions;
    for (int i = 0; i < pCombo.count(); ++i)
      captions.push_back(pCombo.itemText(i).toStdString());
    return captions;
  }
  TTempFolder fFolder;
};

// The names go in unsorted and come out by byte value: 'A' is 0x41, 'B' 0x42, 'a' 0x61 and 'b'
// 0x62, which puts Beta ahead of alpha. A sort that ignored case would place the two alphas side
// by side and break the indexes used below.
TEST_F(FolderCombo, ListsFoldersInPathOrderAndKeepsCaseDistinctFoldersApart) {
  TTestFolderCombo combo;
  for (const char* name : {"beta", "Alpha", "alpha", "Beta"})
    combo.Add(TVellItemIdList::Parse(In(name)));
  EXPECT_EQ(Captions(combo),
            (std::vector<std::string>{In("Alpha"), In("Beta"), In("alpha"), In("beta")}))
      << "byte order of the paths";
  for (int i = 0; i < combo.count(); ++i) {
    // An assertion rather than an expectation, because the next line dereferences the item.
    ASSERT_NE(combo.GetVellComboItem(i), nullptr);
    EXPECT_EQ(combo.GetVellComboItem(i)->Path(), combo.itemText(i).toStdString());
  }
  EXPECT_EQ(combo.IndexOfPath(In("alpha")), 2);
  EXPECT_EQ(combo.IndexOfPath(In("Alpha")), 0);
  EXPECT_EQ(combo.IndexOfPath(In("alpha") + "/"), 2) << "a trailing separator is the same path";
  EXPECT_EQ(combo.IndexOfPath(In("ALPHA")), -1) << "no such folder";

  // No events are processed between Add and these checks, so the folder icon must already be set
  // by Add itself and not by a later lookup.
  const int folderIcon = TVellSystemImageList::GetFolderIconNumber(false);
  EXPECT_EQ(combo.ImageIndex(0), folderIcon) << "the folder icon at once";
  EXPECT_EQ(combo.SelectedImageIndex(0), folderIcon);

  // An explicit position overrides the path order: beta lands at index 1, between Alpha and Beta,
  // with indent 2 and icon 7. The given caption replaces the path as the row's text, and
  // IndexOfPath then has to find the row by that caption as well.
  const int fixed = combo.InsertItem(1, 2, TVellItemIdList::Parse(In("beta")), 7, "Chosen");
  EXPECT_EQ(fixed, 1);
  EXPECT_EQ(combo.itemText(1).toStdString(), "Chosen");
  EXPECT_EQ(combo.Indent(1), 2);
  EXPECT_EQ(combo.ImageIndex(1), 7);
  EXPECT_EQ(combo.IndexOfPath("Chosen"), 1) << "a caption names its entry too";
}

// The desktop's row shows a display name instead of a path. A search for the folder behind it must
// fail, so that typing this folder's path is not taken for the desktop entry.
TEST_F(FolderCombo, TheDesktopIsFoundByItsCaptionOnly) {
  TTestFolderCombo combo;
  const TItemIdListPtr desktop =
      TVellItemIdList::CreateForSpecialFolder(TVellShellFolder::SF_DESKTOP);
  ASSERT_FALSE(TItemIdListHelper::IsNullOrInvalid(desktop));
  combo.Add(desktop);
  const std::string caption = combo.itemText(0).toStdString();
  EXPECT_EQ(caption, desktop->DisplayName(TItemIdListDisplayNameFormat::dnfInFolder));
  EXPECT_EQ(combo.IndexOfPath(caption), 0);
  const std::string desktopFolder = desktop->DisplayPath();
  ASSERT_FALSE(desktopFolder.empty());
  // Guards the last check: if the folder and the caption were the same text, the search could not
  // both find and miss it.
  ASSERT_NE(desktopFolder, caption);
  EXPECT_EQ(combo.IndexOfPath(desktopFolder), -1) << "not by the desktop's own folder";
}

// The sign of CompareTo gives the order. Beta sorts before beta because 'B' (0x42) is below 'b'
// (0x62), and equal paths give 0 even for two separate items.
TEST_F(FolderCombo, PersistentItemsComeFirstAndPathsCompareWithTheirCase) {
  TVellComboItem upper(TVellItemIdList::Parse(In("Beta")));
  TVellComboItem lower(TVellItemIdList::Parse(In("beta")));
  TVellComboItem same(TVellItemIdList::Parse(In("beta")));
  EXPECT_LT(upper.CompareTo(lower), 0);
  EXPECT_GT(lower.CompareTo(upper), 0);
  EXPECT_EQ(lower.CompareTo(same), 0);
  // Set on the item that sorted second, so both signs must flip. This shows that the flag is
  // weighed before the path.
  lower.Persistent = true;
  EXPECT_LT(lower.CompareTo(upper), 0);
  EXPECT_GT(upper.CompareTo(lower), 0);
  TVellComboItem windows(TVellItemIdList::Parse("C:\\Data"));
  TVellComboItem windowsLower(TVellItemIdList::Parse("c:\\data"));
  EXPECT_EQ(windows.CompareTo(windowsLower), 0) << "Windows-form paths ignore case";
}

// Removing a row, by Delete or by the widget's own removeItem, must cancel the token of the item
// behind it, so that pending work for a vanished row can stop.
TEST_F(FolderCombo, DeletingAnEntryFreesItsItemAndCancelsItsIcon) {
  TTestFolderCombo combo;
  combo.Add(TVellItemIdList::Parse(In("alpha")));
  combo.Add(TVellItemIdList::Parse(In("beta")));
  // The tokens are fetched before the removal and held by shared pointers, so they can still be
  // asked after their combo items are gone.
  const std::shared_ptr<ICancellationToken> first = combo.GetVellComboItem(0)->Token().Get();
  const std::shared_ptr<ICancellationToken> second = combo.GetVellComboItem(1)->Token().Get();
  combo.Delete(0);
  EXPECT_TRUE(first->IsCancellationRequested());
  EXPECT_FALSE(second->IsCancellationRequested());
  ASSERT_EQ(combo.count(), 1);
  EXPECT_EQ(combo.GetVellComboItem(0)->Path(), In("beta"));
  combo.removeItem(0); // the combo box's own removal frees it too
  EXPECT_TRUE(second->IsCancellationRequested());
  // Qt's addItem bypasses Add, so the row has text but no combo item. Code that walks the rows has
  // to expect a null pointer here.
  combo.addItem("plain");
  EXPECT_EQ(combo.GetVellComboItem(0), nullptr) << "an entry without a combo item";
  combo.Clear();
  EXPECT_EQ(combo.count(), 0);
}

TEST_F(FolderCombo, TheTypedTextSelectsItsEntryOrStaysAsTyped) {
  TTestFolderCombo combo;
  for (const char* name : {"alpha", "beta", "Beta"})
    combo.Add(TVellItemIdList::Parse(In(name)));
  // Qt selects the first row inserted into an empty combo box. Clearing that selection makes sure
  // the index found below comes from the text alone.
  combo.setCurrentIndex(-1);
  combo.SetEditText(In("beta"));
  combo.SynchronizeText();
  // The rows are sorted to Beta, alpha, beta, so the lower-case folder is at index 2 although it
  // was added second.
  EXPECT_EQ(combo.currentIndex(), 2);
  EXPECT_EQ(combo.SelectedPath(), In("beta"));
  EXPECT_FALSE(combo.UseEditText());

  // Index 2 is still selected from the step before. Text without a matching row must drop that
  // selection and stay in the edit, which leaves the selected path empty.
  combo.SetEditText(In("BETA"));
  combo.SynchronizeText();
  EXPECT_EQ(combo.currentIndex(), -1) << "no entry of another case";
  EXPECT_EQ(combo.EditText(), In("BETA"));
  EXPECT_TRUE(combo.SelectedPath().empty());
}

// Choosing a row records its index, typing moves the combo to its edit text, and Escape throws the
// typed text away and returns to the recorded index. The window has to be exposed first so that it
// can take the focus and the keys.
TEST_F(FolderCombo, EscapeGoesBackToTheEntryChosenLast) {
  TTestFolderCombo combo;
  combo.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&combo));
  for (const char* name : {"alpha", "beta"})
    combo.Add(TVellItemIdList::Parse(In(name)));
  std::vector<std::string> selections;
  combo.OnSelect = [&](QObject*) { selections.push_back(combo.EditText()); };
  combo.setCurrentIndex(1);
  // Qt emits activated for a user's choice and not for setCurrentIndex, so the test emits it by
  // hand to stand for the user picking row 1.
  emit combo.activated(1);
  EXPECT_EQ(combo.LastSelectedIndex(), 1);
  EXPECT_FALSE(combo.Cancelled());
  EXPECT_EQ(selections, (std::vector<std::string>{In("beta")}));

  combo.setFocus();
  // With the whole text selected, the first typed key replaces it. Otherwise the typed path would
  // be mixed into beta's path.
  combo.lineEdit()->selectAll();
  QTest::keyClicks(&combo, "/somewhere/else");
  EXPECT_TRUE(combo.UseEditText());
  EXPECT_EQ(combo.EditText(), "/somewhere/else");
  QTest::keyClick(&combo, Qt::Key_Escape);
  EXPECT_TRUE(combo.Cancelled());
  EXPECT_EQ(combo.EditText(), In("beta"));
  EXPECT_EQ(combo.currentIndex(), 1);
}

// Enter navigates once inside the key event and a second time from the event loop, the latter only
// if the path is found in the list. The count is therefore checked once before waiting and once
// after.
TEST_F(FolderCombo, EnterNavigatesAtOnceAndOnceMoreForAPathInTheList) {
  TTestFolderCombo combo;
  combo.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&combo));
  combo.Add(TVellItemIdList::Parse(In("alpha")));
  combo.setFocus();
  combo.SetEditText(In("alpha"));
  QTest::keyClick(&combo, Qt::Key_Return);
  EXPECT_EQ(combo.Navigations, (std::vector<std::string>{In("alpha")}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return combo.Navigations.size() == 2; }, 60000));
  EXPECT_EQ(combo.Navigations[1], In("alpha"));
  EXPECT_EQ(combo.count(), 1) << "nothing added by Enter";

  combo.SetEditText(In("nowhere"));
  QTest::keyClick(&combo, Qt::Key_Return);
  // Two navigations from the first half plus the immediate one for the unknown path.
  EXPECT_EQ(combo.Navigations.size(), 3u);
  // A later event proves the queued check ran and found nothing to repeat.
  bool drained = false;
  TDelayedProcedure::CreateAndQueue([&] { drained = true; }, 0, false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return drained; }, 60000));
  QCoreApplication::processEvents();
  EXPECT_EQ(combo.Navigations.size(), 3u) << "a path not in the list is not repeated";
}

TEST_F(FolderCombo, CtrlVWithCopiedFilesPutsTheFirstFileIntoTheEdit) {
  const std::shared_ptr<TFakeClipboard> clipboard = TFakeClipboard::Install();
  TTestFolderCombo combo;
  combo.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&combo));
  combo.setFocus();
  clipboard->Content = {
      {std::string(kMimeUriList), "file://" + In("alpha") + "\r\nfile://" + In("beta") + "\r\n"},
      {std::string(kMimeTextPlain), In("alpha") + "\n" + In("beta")}};
  QTest::keyClick(&combo, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(combo.EditText(), In("alpha"));
}

// The clock is moved by hand, so the limit is hit exactly without sleeping: at 99 ms the combo
// still counts as closing up, at 100 ms it no longer does.
TEST_F(FolderCombo, IsClosingUpForAHundredMillisecondsAfterTheListClosed) {
  TFakeUiClockScope clock;
  TTestFolderCombo combo;
  combo.Add(TVellItemIdList::Parse(In("alpha")));
  combo.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&combo));
  EXPECT_FALSE(combo.IsClosingUp());
  combo.showPopup();
  // Opening the list marks the state as cancelled in advance, and that mark stands as long as no
  // row is chosen.
  EXPECT_TRUE(combo.Cancelled()) << "a drop-down without a choice";
  EXPECT_GE(combo.view()->minimumWidth(), combo.DroppedWidth());
  combo.hidePopup();
  EXPECT_TRUE(combo.IsClosingUp());
  clock->Advance(99);
  EXPECT_TRUE(combo.IsClosingUp());
  clock->Advance(1);
  EXPECT_FALSE(combo.IsClosingUp());
}

TEST_F(FolderCombo, TypedPathsAreCompletedFromTheFileSystem) {
  TTestFolderCombo combo;
  ASSERT_NE(combo.lineEdit()->completer(), nullptr);
  // The cast gives null for a model of another kind, and the assertion after it stops the test
  // before the filter is read.
  auto* folders = qobject_cast<QFileSystemModel*>(combo.lineEdit()->completer()->model());
  ASSERT_NE(folders, nullptr);
  EXPECT_FALSE(folders->filter() & QDir::Files) << "folders only";
  EXPECT_EQ(combo.lineEdit()->completer()->completionMode(), QCompleter::PopupCompletion);
  // Auto append alone turns the popup into inline completion, and an empty option set removes the
  // completer altogether.
  combo.SetAutoCompleteOptions({TAutoCompleteOption::acoAutoAppend});
  EXPECT_EQ(combo.lineEdit()->completer()->completionMode(), QCompleter::InlineCompletion);
  combo.SetAutoCompleteOptions({});
  EXPECT_EQ(combo.lineEdit()->completer(), nullptr);
}

TEST_F(FolderCombo, TheDropDownIsAsWideAsItsWidestCaption) {
  TTestFolderCombo combo;
  // A fixed width before both measurements, so the growth between them comes from the added row
  // and not from the control.
  combo.resize(120, combo.sizeHint().height());
  const std::string wide = In("alpha") + "/a/rather/long/way/down/into/the/tree";
  combo.InsertItem(-1, 0, TVellItemIdList::Parse(In("alpha")), -1, {});
  const int narrow = combo.DroppedWidth();
  // The path need not exist on disk. With an empty caption the row shows the path itself, which is
  // why the width is compared with the width of that text.
  combo.InsertItem(-1, 0, TVellItemIdList::Parse(wide), -1, {});
  const QFontMetrics metrics(combo.font());
  EXPECT_GT(combo.DroppedWidth(), narrow);
  EXPECT_GT(combo.DroppedWidth(), metrics.horizontalAdvance(QString::fromStdString(wide)));
}

} // namespace
} // namespace norvane::test
