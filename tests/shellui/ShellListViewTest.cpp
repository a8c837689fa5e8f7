// The base shell list's behaviour: sorting by header clicks with the arrow,
// natural order, the caption search, the delayed selection notice, check
// boxes, dropped files selected again, shell notices held back during a
// rename, thumbnails fitted into their slot, drag data, the empty text and
// the debug builds' test exception.
#include "../ui/FakeUiClock.h"
#include "TestShellList.h"
#include "shell/ColumnCatalogue.h"
#include "shell/ShellErrors.h"
#include "shellui/ListViewStyleHook.h"
#include "ui/Clipboard.h"
#include "ui/Style.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

namespace norvane::test {
namespace {

using C = TShellColumns;

// Each test starts with a new folder of four files and a list already opened on it. The sizes are
// chosen so that the orders differ: by size, descending, 3000, 400, 70, 5 gives file2, notes,
// File1, file10, while by name the natural order gives File1, file2, file10, notes. Changing a
// name or a size here shifts the expected captions in many tests below.
class ShellListView : public ::testing::Test {
protected:
  void SetUp() override {
    fFolder.File("file10.txt", 5);
    fFolder.File("file2.txt", 3000);
    fFolder.File("File1.txt", 70);
    fFolder.File("notes.md", 400);
    fList = std::make_unique<TTestShellList>();
    fList->resize(800, 400);
    fList->Open(fFolder.Path());
  }
  // Header section 0 shows the caption, whose sub-item index is -1, so the section of a column is
  // its sub-item index plus 1. The column must exist in the opened folder, as the pointer is used
  // without a check. The point is in viewport coordinates, which the simulated click needs.
  QPoint SectionCentre(const TShellColumnId& pId) {
    const TVellShellListColumn* column = fList->Columns().GetColumnBySHColumnId(pId);
    const int logical = column->SubItemIndex() + 1;
    QHeaderView* header = fList->header();
    return {header->sectionViewportPosition(logical) + header->sectionSize(logical) / 2,
            header->height() / 2};
  }
  // The list is shown first so that the header has its real geometry when the centre is worked
  // out. The click goes to the header's viewport, since in a Qt scroll area that child widget
  // receives the mouse events, not the header itself.
  void ClickHeader(const TShellColumnId& pId) {
    fList->show();
    QTest::mouseClick(fList->header()->viewport(), Qt::LeftButton, {}, SectionCentre(pId));
  }
  TSortArrow ArrowOf(const TShellColumnId& pId) {
    return fList->Header()->SortArrow(fList->Columns().GetColumnBySHColumnId(pId)->SubItemIndex() +
                                      1);
  }

  // Declared before the list on purpose: members are destroyed in reverse order, so the list is
  // gone before the folder it shows.
  TTempFolder fFolder;
  std::unique_ptr<TTestShellList> fList;
};

TEST_F(ShellListView, HeaderClicksChooseTheDirectionByTheColumnsKind) {
  // No sort is active before this click, so the direction comes from the kind of the column and
  // not from inverting an earlier one.
  ClickHeader(C::Size());
  EXPECT_TRUE(fList->IsSorted());
  EXPECT_TRUE(fList->ReverseSortOrder()) << "sizes start descending";
  EXPECT_EQ(fList->Captions(),
            (std::vector<std::string>{"file2.txt", "notes.md", "File1.txt", "file10.txt"}));
  EXPECT_EQ(ArrowOf(C::Size()), TSortArrow::saDown);
  EXPECT_EQ(ArrowOf(C::Name()), TSortArrow::saNone);

  // A click on another column starts again with that column's own direction; the descending order
  // of the size column is not carried over.
  ClickHeader(C::Name());
  EXPECT_FALSE(fList->ReverseSortOrder()) << "texts start ascending";
  EXPECT_EQ(fList->Captions(),
            (std::vector<std::string>{"File1.txt", "file2.txt", "file10.txt", "notes.md"}))
      << "natural order: 2 before 10, letter case aside";
  EXPECT_EQ(ArrowOf(C::Name()), TSortArrow::saUp);
  EXPECT_EQ(ArrowOf(C::Size()), TSortArrow::saNone);

  ClickHeader(C::Name());
  EXPECT_TRUE(fList->ReverseSortOrder()) << "the same header again inverts";
  EXPECT_EQ(fList->Captions().front(), "notes.md");
}

TEST_F(ShellListView, SortColumnOutOfRangeRaisesAndMinusOneOnlyStopsSorting) {
  fList->Sort(C::Size(), 1);
  // Taken before both SetSortColumn calls, so the later comparison shows that neither the rejected
  // index nor -1 moved an item.
  const std::vector<std::string> sorted = fList->Captions();
  // Count() is the first index past the end. The largest index that can name a column is Count() -
  // 1, and -1 is the one value below zero used here, meaning no sort column.
  EXPECT_THROW(fList->SetSortColumn(fList->Columns().Count()), EArgumentException);
  fList->SetSortColumn(-1);
  EXPECT_FALSE(fList->IsSorted());
  EXPECT_EQ(fList->Captions(), sorted) << "the items keep their order";
  EXPECT_EQ(ArrowOf(C::Size()), TSortArrow::saNone);
  EXPECT_THROW(fList->Sort(C::FromAddress(), 1), EVistrelError) << "a column the folder lacks";
}

TEST_F(ShellListView, ReverseSortOrderResortsOnlyOnAChange) {
  fList->Sort(C::Name(), 1);
  int sorts = 0;
  // The handler is attached after the first sort, so that one is not counted. OnSort is told of
  // more than one stage, and counting just ssAfterSort makes one finished sort add exactly 1.
  fList->OnSort = [&sorts](QObject*, TSortStage pStage) {
    sorts += pStage == TSortStage::ssAfterSort;
  };
  // The list is already ascending from Sort(..., 1), so writing false changes nothing and must not
  // cost a sort.
  fList->SetReverseSortOrder(false);
  EXPECT_EQ(sorts, 0);
  fList->SetReverseSortOrder(true);
  EXPECT_EQ(sorts, 1);
  EXPECT_EQ(fList->Captions().front(), "notes.md");
}

TEST_F(ShellListView, AHiddenSortColumnStillSortsButShowsNoArrow) {
  fList->Sort(C::Size(), -1);
  ASSERT_EQ(fList->HideColumn(C::Size()), -1);
  // With the column hidden, SortColumn() gives -1, the same value as after sorting is stopped. It
  // therefore cannot tell the two cases apart: DoSort() below still leaves the largest file, 3000
  // bytes, at the front.
  EXPECT_EQ(fList->SortColumn(), -1);
  for (int logical = 0; logical < fList->model()->columnCount(); ++logical)
    EXPECT_EQ(fList->Header()->SortArrow(logical), TSortArrow::saNone);
  fList->DoSort();
  EXPECT_EQ(fList->Captions().front(), "file2.txt");
}

TEST_F(ShellListView, SortArrowIsSmallerOnTheFirstSectionAndSitsAtTheTopCentre) {
  // The section starts at x = 100 and is 80 wide, so its centre is 100 + 80 / 2 = 140, the x
  // expected for the arrow below.
  const QRect section(100, 0, 80, 24);
  const QPolygon first = TVellListViewStyleHook::ArrowPolygon(section, 0, true, 96);
  const QPolygon other = TVellListViewStyleHook::ArrowPolygon(section, 2, true, 96);
  // QPolygon's bounding rectangle counts both edge pixels, hence the + 1: an arrow reaching 4 to
  // either side is 9 wide, and one reaching 6 is 13 wide. The last argument of ArrowPolygon is the
  // resolution, so these sizes hold at 96.
  EXPECT_EQ(first.boundingRect().width(), 2 * 4 + 1);
  EXPECT_EQ(other.boundingRect().width(), 2 * 6 + 1);
  EXPECT_EQ(other.boundingRect().top(), 0);
  EXPECT_EQ(other.boundingRect().center().x(), 140);
  const QPolygon up = TVellListViewStyleHook::ArrowPolygon(section, 2, false, 96);
  // Point 2 of the polygon is the tip. A change in the order of the points breaks this check even
  // if the painted arrow looks the same.
  EXPECT_EQ(up.point(2), QPoint(140, 0)) << "an upward arrow points at the top edge";
}

TEST_F(ShellListView, TheHeaderPaintsTheArrowOnlyOverTheSortColumn) {
  fList->show();
  fList->Sort(C::Size(), -1);
  // One grab serves all three probes, so they judge the same painted state: sorted by size,
  // descending.
  const QImage header = fList->header()->grab().toImage();
  // Counts the greyish pixels in a window 7 wide and 4 high at the top centre of a section, 28
  // pixels at the most. A pixel counts when red, green and blue each differ from 128 by less than
  // 30, so from 99 to 157, which leaves room for smoothed edges.
  auto greyAtTopCentre = [&](const TShellColumnId& pId) {
    const int logical = fList->Columns().GetColumnBySHColumnId(pId)->SubItemIndex() + 1;
    const int centre = fList->header()->sectionViewportPosition(logical) +
                       fList->header()->sectionSize(logical) / 2;
    int grey = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = centre - 3; x <= centre + 3; ++x) {
        const QColor pixel = header.pixelColor(x, y);
        grey += std::abs(pixel.red() - 128) < 30 && std::abs(pixel.green() - 128) < 30 &&
                std::abs(pixel.blue() - 128) < 30;
      }
    return grey;
  };
  // A lower bound instead of an exact number, as the count depends on how the edges of the arrow
  // are drawn. The other columns must give exactly 0, so a style that paints grey in this window
  // would fail there.
  EXPECT_GT(greyAtTopCentre(C::Size()), 4);
  EXPECT_EQ(greyAtTopCentre(C::Name()), 0);
  EXPECT_EQ(greyAtTopCentre(C::WriteTime()), 0);
}

TEST_F(ShellListView, FindCaptionWrapsAndMatchesPrefixesWithoutCase) {
  fList->Sort(C::Name(), 1); // File1, file2, file10, notes
  struct TCase {
    int Start;
    const char* Value;
    bool Partial, Inclusive, Wrap;
    const char* Expected; // nullptr: no match
  };
  // The search begins after Start, or at Start when Inclusive is set. From 0, "file" gives file2
  // at row 1, or File1 when row 0 is included. From 2, "FILE1" has only notes.md left to look at
  // and fails; with Wrap it goes on at row 0 and finds File1. Row 2, file10, also has that prefix
  // but is the start itself and is not taken.
  const TCase cases[] = {
      {-5, "FILE", true, false, false, "File1.txt"}, // a start below -1 counts as -1
      {0, "file", true, false, false, "file2.txt"},
      {0, "file", true, true, false, "File1.txt"},
      {2, "FILE1", true, false, false, nullptr},
      {2, "FILE1", true, false, true, "File1.txt"}, // found after the wrap
      {3, "notes.md", false, false, true, nullptr}, // the wrap stops before the start
      {3, "notes.md", false, true, false, "notes.md"},
      {-1, "notes", false, false, true, nullptr}, // whole caption only
  };
  for (const TCase& c : cases) {
    TVellCheckableListItem* found =
        fList->FindCaption(c.Start, c.Value, c.Partial, c.Inclusive, c.Wrap);
    if (!c.Expected)
      EXPECT_EQ(found, nullptr) << c.Start << " " << c.Value;
    else {
      // ASSERT leaves the test on a null result, so the caption below is not read through a null
      // pointer.
      ASSERT_NE(found, nullptr) << c.Start << " " << c.Value;
      EXPECT_EQ(found->Caption(), c.Expected) << c.Start << " " << c.Value;
    }
  }
}

TEST(ShellListSelection, ABurstOfChangesGivesOneNoticeAfterTheDelay) {
  // The clock is declared before the list, so it is in place when the list is created and is
  // removed after the list is destroyed.
  TFakeUiClockScope clock;
  TTempFolder folder;
  for (const char* name : {"a", "b", "c", "d", "e"})
    folder.File(name, 1);
  TTestShellList list;
  list.Open(folder.Path());
  std::vector<TItemIdListPtr> notices;
  list.OnSelectionChanged = [&notices](QObject*, const TItemIdListPtr& pItem) {
    notices.push_back(pItem);
  };
  // The five changes fall at 0, 40, 80, 120 and 160 ms. The first one starts the delay and the
  // later ones do not restart it; if they did, the notice would come at 160 + 200 = 360 ms and the
  // check at 200 ms would fail.
  for (int i = 0; i < 5; ++i) {
    if (i > 0)
      clock->Advance(40);
    list.SetItemSelected(i, true);
  }
  EXPECT_TRUE(notices.empty()) << "160 ms after the first change";
  clock->Advance(40);
  ASSERT_EQ(notices.size(), 1u) << "200 ms after the first change";
  ASSERT_NE(notices[0], nullptr);
  // A long step forward shows that the burst leaves no second notice waiting.
  clock->Advance(1000);
  EXPECT_EQ(notices.size(), 1u);

  // Clearing is a change like any other and waits for the delay again. Handlers of
  // OnSelectionChanged must expect a null item.
  list.selectionModel()->clearSelection();
  clock->Advance(200);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], nullptr) << "nothing selected: the notice carries no item";

  // With a delay of 0 the notice is sent inside SetItemSelected, so no step of the clock is needed
  // before the check.
  list.ChangeDelay = 0;
  list.SetItemSelected(2, true);
  ASSERT_EQ(notices.size(), 3u) << "without a delay at once";
  EXPECT_EQ(notices[2]->Path(), list.Item(2)->Path());
}

TEST_F(ShellListView, CheckedIsOnlyTheWholeCheck) {
  fList->SetCheckboxes(true);
  TVellCheckableListItem& item = *fList->Item(0);
  struct TCase {
    TVellSelectionState State;
    bool Checked;
  };
  // The order matters: ssDisabled comes last, and the check after the loop relies on the item
  // still being disabled.
  for (const TCase& c :
       {TCase{TVellSelectionState::ssChecked, true}, TCase{TVellSelectionState::ssGrayed, false},
        TCase{TVellSelectionState::ssUnChecked, false},
        TCase{TVellSelectionState::ssDisabled, false}}) {
    item.SetCheckState(c.State);
    EXPECT_EQ(item.Checked(), c.Checked) << EnumIdentifier(c.State);
  }
  // SetChecked leaves a disabled item alone, whereas SetCheckState in the loop can move an item
  // into any of the four states.
  item.SetChecked(true);
  EXPECT_EQ(item.CheckState(), TVellSelectionState::ssDisabled)
      << "a disabled item keeps its state";
}

TEST_F(ShellListView, ACheckClickOnASelectedItemTakesTheSelectionAlong) {
  fList->SetCheckboxes(true);
  std::vector<int> changes;
  for (int i = 0; i < fList->ItemCount(); ++i)
    fList->Item(i)->SetCheckState(TVellSelectionState::ssUnChecked);
  // Attached after the items are set to unchecked, so those changes are not recorded. Disabling
  // item 3 comes later and may be recorded, which is why the vector is cleared before the click.
  fList->OnCheckStateChanged = [&changes](QObject*, int pIndex, const std::string&,
                                          TVellSelectionState) { changes.push_back(pIndex); };
  fList->Item(3)->SetCheckState(TVellSelectionState::ssDisabled);
  changes.clear();
  // The selection mixes two items that can be checked with the disabled item 3, and leaves item 2
  // out as the control.
  for (int i : {0, 1, 3})
    fList->SetItemSelected(i, true);
  // The view's own check-box click (the delegate writes the check role).
  fList->model()->setData(fList->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
  EXPECT_TRUE(fList->Item(0)->Checked());
  EXPECT_TRUE(fList->Item(1)->Checked());
  EXPECT_EQ(fList->Item(3)->CheckState(), TVellSelectionState::ssDisabled);
  EXPECT_FALSE(fList->Item(2)->Checked()) << "not selected";
  // One notice for each item whose state changed, in row order, including the clicked one. Item 3
  // is selected too but gives none, because its state stays ssDisabled.
  EXPECT_EQ(changes, (std::vector<int>{0, 1}));
  // An item outside the selection is toggled alone.
  fList->model()->setData(fList->model()->index(2, 0), Qt::Checked, Qt::CheckStateRole);
  EXPECT_TRUE(fList->Item(2)->Checked());
  EXPECT_TRUE(fList->Item(1)->Checked());
  // The disabled state also shows in the model's flags: without ItemIsUserCheckable the view
  // offers no toggling by mouse or keyboard.
  EXPECT_FALSE(fList->model()->flags(fList->model()->index(3, 0)) & Qt::ItemIsUserCheckable);
}

TEST_F(ShellListView, InAutoCheckSelectModeChecksAndSelectionGoTogether) {
  fList->SetCheckMode(TVellCheckMode::AutoCheckSelect);
  EXPECT_TRUE(fList->Checkboxes());
  for (int i = 0; i < fList->ItemCount(); ++i)
    fList->Item(i)->SetCheckState(TVellSelectionState::ssUnChecked);
  // The link works both ways: selecting or deselecting moves the check here, and below, setting
  // the check selects the item. Code that changes one inside a handler of the other has to expect
  // this echo.
  fList->SetItemSelected(0, true);
  EXPECT_TRUE(fList->Item(0)->Checked());
  fList->SetItemSelected(0, false);
  EXPECT_FALSE(fList->Item(0)->Checked());
  fList->Item(2)->SetChecked(true);
  EXPECT_TRUE(fList->IsItemSelected(2));
  // Switching the mode sets the Checkboxes property as well: AutoCheckSelect turns it on and None
  // turns it off.
  fList->SetCheckMode(TVellCheckMode::None);
  EXPECT_FALSE(fList->Checkboxes());
}

// Two of the three items are called report.txt, so a match by file name alone would select both.
// Just the whole path tells row 0 from row 2.
TEST(ShellListDrop, DroppedFilesAreSelectedByTheirWholePath) {
  TTempFolder folder;
  folder.File("one/report.txt", 1);
  folder.File("one/a.txt", 1);
  folder.File("two/report.txt", 1);
  TTestShellList list;
  // A list of paths from two folders, as the path list shows them.
  for (const char* relative : {"one/report.txt", "one/a.txt", "two/report.txt"}) {
    TVellCheckableListItem* item = list.AddItem();
    item->SetAbsoluteItemIdList(TVellItemIdList::Parse(folder.Path() + "/" + relative));
  }
  struct TCase {
    std::vector<std::string> Dropped;
    std::vector<bool> Selected;
  };
  // In the second case /elsewhere/report.txt shares its name with two items and still selects
  // none. The third shows that the order of the paths does not matter and that a slash at the end
  // is ignored: "one/report.txt/" finds row 0.
  const TCase cases[] = {
      {{folder.Path() + "/two/report.txt"}, {false, false, true}},
      // As many paths as items, but not the items' own: nothing is selected.
      {{"/elsewhere/x", "/elsewhere/y", "/elsewhere/report.txt"}, {false, false, false}},
      {{folder.Path() + "/one/a.txt", folder.Path() + "/one/report.txt/"}, {true, true, false}},
  };
  for (const TCase& c : cases) {
    // Without this the selection of the former case would remain and could hide a missing or wrong
    // match.
    list.selectionModel()->clearSelection();
    list.SetDroppedFiles(c.Dropped);
    list.SelectDroppedFiles();
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(list.IsItemSelected(i), c.Selected[static_cast<size_t>(i)])
          << c.Dropped.front() << " item " << i;
    // SelectDroppedFiles empties the stored paths, even when none of them matched, so a later call
    // does not select the same files again.
    EXPECT_TRUE(list.GetDroppedFiles().empty()) << "the dropped paths are used once";
  }
}

TEST_F(ShellListView, DragDataCarriesTheDesktopsFileListsAndReadsBackAsADrop) {
  fList->SetItemSelected(0, true);
  fList->SetItemSelected(2, true);
  // The argument tells a cut from a copy. It shows up as the first line of the GNOME format,
  // "copy" or "cut", ahead of the files.
  std::unique_ptr<QMimeData> data(fList->CreateDataOfSelection(false));
  EXPECT_TRUE(data->hasFormat(QString::fromLatin1(kMimeUriList.data())));
  const QByteArray gnome = data->data(QString::fromLatin1(kMimeGnomeCopiedFiles.data()));
  EXPECT_TRUE(gnome.startsWith("copy\n")) << gnome.toStdString();
  EXPECT_EQ(data->urls().size(), 2);
  EXPECT_EQ(data->urls()[0].toLocalFile().toStdString(), fList->Item(0)->Path());

  std::unique_ptr<QMimeData> cut(fList->CreateDataOfSelection(true));
  EXPECT_TRUE(cut->data(QString::fromLatin1(kMimeGnomeCopiedFiles.data())).startsWith("cut\n"));

  // The list reads its own drag data back: the URLs become plain local paths again, in the order
  // of the selected rows 0 and 2.
  fList->DragEnter(data.get(), 1);
  EXPECT_EQ(fList->GetDroppedFiles(),
            (std::vector<std::string>{fList->Item(0)->Path(), fList->Item(2)->Path()}));
  fList->SetDropTargetItem(fList->Item(1));
  fList->DragOver(9, {});
  // DragOver keeps the button state it is given, 9 here, and DragLeave sets it back to 0 and drops
  // the target item, so nothing of a drag that left remains for the next one.
  EXPECT_EQ(fList->DropButton(), 9);
  fList->DragLeave();
  EXPECT_EQ(fList->DropTargetItem(), nullptr);
  EXPECT_EQ(fList->DropButton(), 0);
}

TEST_F(ShellListView, DragEffectsAndTheSourcesAnswers) {
  using E = TVellDropEffect;
  // deNone does not stay together with another effect, and the outcome depends on the former
  // value. Here {deCopy, deNone} becomes {deNone}; the next call then adds deMove to that, and the
  // newcomer drives deNone out, leaving {deMove}. The order of the two calls is thus part of the
  // test.
  fList->SetAllowedDropEffects({E::deCopy, E::deNone});
  EXPECT_EQ(fList->AllowedDropEffects(), TVellDropEffects{E::deNone});
  fList->SetAllowedDropEffects({E::deNone, E::deMove});
  EXPECT_EQ(fList->AllowedDropEffects(), TVellDropEffects{E::deMove});
  fList->SetAllowedDragEffects({E::deDefault});
  fList->SetAllowedDragEffects({E::deDefault});
  EXPECT_EQ(fList->AllowedDragEffects(), TVellDropEffects{E::deDefault})
      << "writing it again keeps it";

  using D = TVellBaseShellListView::TDragContinue;
  fList->SetDroppedFiles({});
  // A left-button drag: Escape or the right button cancel, release drops.
  fList->StartShellDrag(Qt::LeftButton); // nothing selected: no drag, only the button
  // QueryContinueDrag judges the pressed buttons against this remembered one, so StartShellDrag
  // has to come before the calls below. Bit 1 is the left button and bit 2 the right: 1 | 2
  // cancels, 0 means released and drops, and the extra bit 8 does not disturb the drag.
  EXPECT_EQ(fList->DragButton(), 1);
  EXPECT_EQ(fList->QueryContinueDrag(true, 1), D::dcCancel);
  EXPECT_EQ(fList->QueryContinueDrag(false, 1 | 2), D::dcCancel);
  EXPECT_EQ(fList->QueryContinueDrag(false, 1 | 8), D::dcContinue);
  EXPECT_EQ(fList->QueryContinueDrag(false, 0), D::dcDrop);
}

TEST_F(ShellListView, ShellNoticesWaitWhileALabelIsEdited) {
  std::vector<TNotificationEvent> handled;
  // The handler keeps the order of arrival, as the test checks both that the notices were held
  // back and that they are handed on first in, first out.
  fList->OnShellNotification = [&handled](QObject*, TNotificationEvent pEvent,
                                          const TItemIdListPtr&, const TItemIdListPtr&,
                                          bool&) { handled.push_back(pEvent); };
  fList->show();
  fList->SetItemSelected(1, true);
  // A Qt view edits its current index, which is separate from the selection, so both are set to
  // row 1 before the editor is opened.
  fList->setCurrentIndex(fList->model()->index(1, 0));
  fList->EditSelected();
  ASSERT_TRUE(fList->IsEditingLabel());
  // The editor is created by the view and reached through the widget tree; findChild searches all
  // levels below the list.
  auto* editor = fList->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  const std::string caption = fList->Item(1)->Caption();
  EXPECT_EQ(editor->selectedText().toStdString(), caption.substr(0, caption.rfind('.')))
      << "the name without its extension is selected";
  fList->ShellNotify(TNotificationEvent::neFileCreate, nullptr, nullptr);
  fList->ShellNotify(TNotificationEvent::neFileDelete, nullptr, nullptr);
  EXPECT_TRUE(handled.empty());
  // Leaving the edit by Escape is enough to release the notices; the name does not have to be
  // changed. They are handled before keyClick returns, so the check can follow directly.
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_FALSE(fList->IsEditingLabel());
  EXPECT_EQ(handled, (std::vector<TNotificationEvent>{TNotificationEvent::neFileCreate,
                                                      TNotificationEvent::neFileDelete}));
  fList->ShellNotify(TNotificationEvent::neFileChange, nullptr, nullptr);
  EXPECT_EQ(handled.size(), 3u) << "outside an edit at once";
}

TEST_F(ShellListView, RenameInPlaceRenamesTheFileAndFailuresOpenTheEditorAgain) {
  TFakeUiClockScope clock;
  // A list of its own instead of the fixture's, because that one was created in SetUp before the
  // fake clock was in place. The reopening of the editor further down is driven by this clock.
  TTestShellList list;
  list.Open(fFolder.Path());
  list.show();
  const int row = list.IndexOfCaption("notes.md");
  list.SetItemSelected(row, true);
  list.setCurrentIndex(list.model()->index(row, 0));
  std::vector<std::string> renamed;
  // For a rename the handler gets the old path in pFiles and the new path as pDestination, both in
  // full.
  list.OnOperation = [&renamed](QObject*, TVellShellOperations pOperations,
                                const std::vector<std::string>& pFiles,
                                const std::string& pDestination) {
    if (pOperations.Contains(TVellShellOperation::sopRename))
      renamed = {pFiles.front(), pDestination};
  };
  // Writing the edit role is what a delegate does when an edit is committed, so the rename runs
  // without opening an editor.
  list.model()->setData(list.model()->index(row, 0), QString("memo.md"), Qt::EditRole);
  EXPECT_TRUE(std::filesystem::exists(fFolder.Path() + "/memo.md"));
  EXPECT_FALSE(std::filesystem::exists(fFolder.Path() + "/notes.md"));
  EXPECT_EQ(renamed,
            (std::vector<std::string>{fFolder.Path() + "/notes.md", fFolder.Path() + "/memo.md"}));
  // Looked up again by the new caption, since the row found before the rename need not be the
  // item's row afterwards.
  TVellCheckableListItem* item = list.Item(list.IndexOfCaption("memo.md"));
  ASSERT_NE(item, nullptr);

  // A name that is taken: nothing is replaced, the caption stays, and the
  // editor opens again a little later.
  list.model()->setData(list.model()->index(item->Index(), 0), QString("file2.txt"), Qt::EditRole);
  EXPECT_TRUE(std::filesystem::exists(fFolder.Path() + "/memo.md"));
  // 3000 is the size of the original file2.txt. The renamed file has 400 bytes, so an overwrite
  // would show here.
  EXPECT_EQ(std::filesystem::file_size(fFolder.Path() + "/file2.txt"), 3000u);
  EXPECT_EQ(item->Caption(), "memo.md");
  // The editor does not reopen inside the failed setData call but later on the clock, at the
  // latest after 100 ms.
  EXPECT_FALSE(list.IsEditingLabel());
  clock->Advance(100);
  EXPECT_TRUE(list.IsEditingLabel());
  // A dot at the very start does not begin an extension, so all 8 characters of ".profile" are
  // selected, while "report.txt" gives the 6 before the dot.
  EXPECT_EQ(TVellBaseShellListView::NameSelectionLength(".profile"), 8);
  EXPECT_EQ(TVellBaseShellListView::NameSelectionLength("report.txt"), 6);
}

TEST_F(ShellListView, ThumbnailsSitAtTheBottomCentredInTheirSlot) {
  // The picture is smaller than the slot and keeps its size. Of the 96 - 64 = 32 spare columns 16
  // go to either side, so it covers x 16 to 79; all 96 - 48 = 48 spare rows go on top, so it
  // covers y 48 to 95. The probes below sit on both sides of these edges.
  QImage picture(64, 48, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::red);
  const QImage fitted =
      TVellBaseShellListView::FitThumbnail(picture, 96, 96, Qt::white, kColorNone);
  ASSERT_EQ(fitted.size(), QSize(96, 96));
  EXPECT_EQ(fitted.pixelColor(16, 48), QColor(Qt::red)) << "16 from the left, 48 from the top";
  EXPECT_EQ(fitted.pixelColor(15, 48), QColor(Qt::white));
  EXPECT_EQ(fitted.pixelColor(16, 47), QColor(Qt::white));
  EXPECT_EQ(fitted.pixelColor(79, 95), QColor(Qt::red));
  EXPECT_EQ(fitted.pixelColor(80, 95), QColor(Qt::white));
  const QImage framed =
      TVellBaseShellListView::FitThumbnail(picture, 96, 96, Qt::white, RGBColor(0, 0, 255));
  // With a colour instead of kColorNone a frame is drawn along the edge of the whole slot, not
  // around the picture, so the slot's corners turn blue.
  EXPECT_EQ(framed.pixelColor(0, 0), QColor(Qt::blue));
  EXPECT_EQ(framed.pixelColor(95, 95), QColor(Qt::blue));

  // The slots must exist before a thumbnail is stored: SetThumbnail does not enlarge the vector
  // and ignores index 5 when there are just 0 and 1.
  fList->ThumbnailImages().resize(2);
  fList->SetThumbnail(picture, 5, fList->Item(0)); // no such slot: dropped
  EXPECT_TRUE(fList->ThumbnailImages()[1].isNull());
  fList->SetThumbnail(picture, 1, fList->Item(0));
  // What is stored is the fitted image of 96 by 96, not the 64 by 48 picture passed in.
  EXPECT_EQ(fList->ThumbnailImages()[1].size(), QSize(96, 96));
}

TEST_F(ShellListView, IconSpacingFollowsTheIconsAndTheResolution) {
  fList->SetIconSize(TVellIconSize::ExtraLarge);
  fList->SetIconSpacing(10);
  // The spacing is added to the icon size: 48 + 10 = 58 in both directions.
  EXPECT_EQ(fList->IconSpacingSize(), QSize(58, 58));
  fList->ChangeScale(144, 96);
  // The spacing scales with the resolution: 10 * 144 / 96 = 15.
  EXPECT_EQ(fList->IconSpacing(), 15);
  fList->SetIconSpacing(-1);
  // -1 is not added to the icon size but passed on as the invalid size (-1, -1).
  EXPECT_EQ(fList->IconSpacingSize(), QSize(-1, -1));
}

TEST(ShellListEmpty, TheEmptyTextIsCentredBelowTheHeader) {
  // No folder is opened, so the list has no items and the empty text applies.
  TTestShellList list;
  list.resize(600, 300);
  list.SetEmptyText("Nothing found");
  list.show();
  const QRect text = list.EmptyTextRect();
  // The rectangle is in viewport coordinates, which begin below the header, so a top of 10 means
  // 10 pixels under it. The tolerance of 1 allows for rounding when the widths are odd.
  EXPECT_NEAR(text.center().x(), list.viewport()->width() / 2, 1);
  EXPECT_EQ(text.top(), 10);
  EXPECT_GT(text.width(), 0);
}

#ifndef NDEBUG
TEST_F(ShellListView, DebugBuildsRaiseTheTestExceptionOnCtrlShiftAltE) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_E,
                  Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  try {
    // The handler is called directly instead of sending the event, because Qt does not support
    // exceptions that pass through its event loop.
    fList->keyPressEvent(&press);
    FAIL() << "no exception";
  } catch (const EVistrelError& error) {
    EXPECT_STREQ(error.what(), "Test exception");
  }
  // The same key without Alt, to show that the whole combination is needed.
  QKeyEvent plain(QEvent::KeyPress, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_NO_THROW(fList->keyPressEvent(&plain));
}
#endif

TEST_F(ShellListView, ItemValuesAndCaptions) {
  TVellCheckableListItem& item = *fList->Item(0);
  item.SubItems();
  // The valid indexes run from -1 to 2: -1 is the caption and 0 to 2 are the sub-items, so 3 is
  // the first one refused.
  EXPECT_THROW(item.SetValue(3, "x"), EArgumentException) << "3 sub-items: index 3 is beyond";
  item.SetValue(-1, "Shown name");
  EXPECT_EQ(item.Caption(), "Shown name");
  // The shown text and the typed value are kept side by side under the same index and need not
  // agree, as "typed" and 7 show.
  item.SetValue(2, "typed", TVariant::FromInt(7));
  EXPECT_EQ(item.SubItems()[2], "typed");
  EXPECT_EQ(item.Values()[2].AsInt(), 7);
  EXPECT_EQ(fList->Version(), "TVellBaseShellListView V12.2.0.930");
}

} // namespace
} // namespace norvane::test

namespace norvane::test {
namespace {

/// Records where the menus would open.
class TMenuRecordingList : public TTestShellList {
public:
  // Both overrides record the point and open nothing, so no menu waits for input during the test.
  // Global points are turned back into viewport coordinates, which makes the expected values
  // independent of where the window stands on the screen.
  bool ShowBackgroundMenu(QPoint pPoint) override {
    BackgroundAt.push_back(viewport()->mapFromGlobal(pPoint));
    return true;
  }
  std::string ShowContextMenu(QPoint pPoint) override {
    ItemAt.push_back(viewport()->mapFromGlobal(pPoint));
    return {};
  }
  std::vector<QPoint> BackgroundAt, ItemAt;
};

TEST(ShellListContextMenu, KeyboardMenusOpenAtTheSelectionOrTheCorner) {
  TTempFolder folder;
  folder.File("a.txt", 1);
  folder.File("b.txt", 1);
  TMenuRecordingList list;
  list.ShellContextMenu = true;
  list.resize(500, 300);
  list.Open(folder.Path());
  list.show();
  // The event carries no useful position. For the keyboard the list has to find the place itself,
  // from the selection or, without one, the corner.
  QContextMenuEvent keyboard(QContextMenuEvent::Keyboard, {}, {});
  QApplication::sendEvent(list.viewport(), &keyboard);
  EXPECT_EQ(list.BackgroundAt, std::vector<QPoint>{QPoint(1, 1)})
      << "no selection: client point (1, 1)";
  list.SetItemSelected(1, true);
  QContextMenuEvent again(QContextMenuEvent::Keyboard, {}, {});
  QApplication::sendEvent(list.viewport(), &again);
  ASSERT_EQ(list.ItemAt.size(), 1u);
  const QRect row = list.visualRect(list.model()->index(1, 0));
  EXPECT_EQ(list.ItemAt[0], QPoint(row.left() + list.iconSize().width(), row.bottom()))
      << "at the corner of the selected item's icon";
  // Five pixels above the lower edge of the viewport, well below the two rows. Item 1 is still
  // selected at this point, so the check shows that for the mouse the clicked place decides and
  // not the selection.
  const QPoint below(10, list.viewport()->height() - 5);
  QContextMenuEvent mouse(QContextMenuEvent::Mouse, below, list.viewport()->mapToGlobal(below));
  QApplication::sendEvent(list.viewport(), &mouse);
  EXPECT_EQ(list.BackgroundAt.size(), 2u) << "a click on no item opens the background menu";
  EXPECT_NE(list.History(), nullptr);
}

TEST(FileListItems, FoldersComeFirstAndParentFolderSortsByFolderThenName) {
  TTempFolder folder;
  folder.File("b/z.txt", 1);
  folder.File("a/y.txt", 1);
  folder.File("b/a.txt", 1);
  std::filesystem::create_directories(folder.Path() + "/sub");
  class TPathList : public TTestShellList {
  protected:
    // AddItem creates its items through this method, which is what makes the static_casts to
    // TVellFileListItem further down valid. The items have to be of this type to carry a path and
    // the folder flag.
    std::unique_ptr<TVellCheckableListItem> CreateItem() override {
      return std::make_unique<TVellFileListItem>(this);
    }
  } list;
  list.Vistrel().SetFolder(folder.Path()); // the columns a file-system folder offers
  list.CreateColumns();
  list.ShowColumn(C::ParentFolder());
  for (const char* relative : {"b/z.txt", "a/y.txt", "sub", "b/a.txt"}) {
    auto* item = static_cast<TVellFileListItem*>(list.AddItem());
    item->SetPath(folder.Path() + "/" + relative);
    item->SetComputedCaption(std::filesystem::path(relative).filename().string());
    // Set by hand for the one real directory. In the sort by name this flag moves "sub" to the
    // front; by letters alone it would stand between a.txt and y.txt.
    item->IsFolder = std::string(relative) == "sub";
  }
  list.Sort(C::ParentFolder(), 1);
  // Among the files the parent folder decides first, so a/y.txt precedes both files of b, and
  // there the name breaks the tie: a.txt before z.txt.
  EXPECT_EQ(list.Captions(), (std::vector<std::string>{"sub", "y.txt", "a.txt", "z.txt"}));
  list.Sort(C::Name(), 1);
  EXPECT_EQ(list.Captions(), (std::vector<std::string>{"sub", "a.txt", "y.txt", "z.txt"}));
  EXPECT_EQ(static_cast<TVellFileListItem*>(list.Item(1))->Path(), folder.Path() + "/b/a.txt");
}

} // namespace
} // namespace norvane::test

namespace norvane::test {
namespace {

TEST(FileListItems, SizesOfFilesAtOnceAndOfFoldersWhenTheCountArrives) {
  TTempFolder folder;
  const std::string file = folder.File("tree/one.bin", 1000);
  folder.File("tree/deeper/two.bin", 234);
  class TPathList : public TTestShellList {
  protected:
    std::unique_ptr<TVellCheckableListItem> CreateItem() override {
      return std::make_unique<TVellFileListItem>(this);
    }
  } list;
  // The list owns the item; the returned pointer is valid as long as the item stays in the list.
  auto add = [&list](const std::string& pPath) {
    auto* item = static_cast<TVellFileListItem*>(list.AddItem());
    item->SetPath(pPath);
    return item;
  };
  TVellFileListItem* plain = add(file);
  TVellFileListItem* missing = add(folder.Path() + "/gone.bin");
  TVellFileListItem* tree = add(folder.Path() + "/tree");
  EXPECT_EQ(plain->FileSize(), 1000);
  EXPECT_EQ(plain->FileCount(), 1);
  // A path that does not exist gives -1, which keeps it apart from a folder not yet counted, whose
  // size is 0.
  EXPECT_EQ(missing->FileSize(), -1);
  EXPECT_EQ(tree->FileSize(), 0) << "nothing before the background count";
  // The count comes back through the event loop; only a hang waits the bound.
  EXPECT_TRUE(QTest::qWaitFor([tree] { return tree->FileCount() == 2; }, 60000));
  // 1000 + 234: the count goes down into subfolders, and the directories themselves add neither
  // bytes nor to the file count of 2.
  EXPECT_EQ(tree->FileSize(), 1234) << "the bytes of both files below it";
  // An item that goes before its count arrives is left alone (the count's
  // completion finds the item's token cancelled; ASan watches the rest).
  TVellFileListItem* again = add(folder.Path() + "/tree");
  // Asking for the size sets the background count going, so the deletion that follows meets a
  // count still under way. The pointer must not be used after it.
  again->FileSize();
  list.DeleteItem(again->Index());
}

} // namespace
} // namespace norvane::test

namespace norvane::test {
namespace {

/// Records what the mediator passes on.
class TLinkedList : public TTestShellList {
public:
  // Replaces the list's own reaction, so the test sees exactly what the link hands over and the
  // list does not act on it.
  void FileChanged(const TItemIdListPtr& pFolder, const TItemIdListPtr& pFile) override {
    Files.emplace_back(pFolder, pFile);
  }
  std::vector<std::pair<TItemIdListPtr, TItemIdListPtr>> Files;
};

TEST(ShellListLink, ASelectionReachesTheOtherLinkedControls) {
  TTempFolder folder;
  folder.File("a.txt", 1);
  folder.File("b.txt", 1);
  // Declared before the lists, so it outlives them; the opposite order is covered by the next
  // test.
  TVellShellLink link;
  TLinkedList source, other;
  // Without a delay the selection reaches the link inside SetItemSelected, so the test needs
  // neither a clock nor an event loop.
  source.ChangeDelay = 0;
  source.Open(folder.Path());
  source.SetShellLink(&link);
  other.SetShellLink(&link);
  EXPECT_EQ(link.ShellControls().size(), 2u);
  // While linked, a list gives the link itself as its history, so linked controls share one. The
  // cast selects the interface part of the link, as that is the address to compare with. After
  // SetShellLink(nullptr) the list has a different history again.
  EXPECT_EQ(source.History().get(), static_cast<IVellShellHistory*>(&link));
  source.SetItemSelected(1, true);
  ASSERT_EQ(other.Files.size(), 1u);
  ASSERT_TRUE(other.Files[0].first && other.Files[0].second);
  EXPECT_EQ(other.Files[0].first->Path(), folder.Path());
  EXPECT_EQ(other.Files[0].second->Name(), source.Item(1)->Caption());
  EXPECT_TRUE(source.Files.empty()) << "the sender is not told again";
  other.SetShellLink(nullptr);
  EXPECT_EQ(link.ShellControls().size(), 1u);
  EXPECT_NE(other.History().get(), static_cast<IVellShellHistory*>(&link));
}

TEST(ShellListLink, AMediatorThatGoesFirstDetachesTheList) {
  TTestShellList list;
  {
    // The inner scope destroys the link while the list is still attached. The link has to clear
    // the list's pointer on its way out, or the list would later reach into a destroyed object.
    TVellShellLink link;
    list.SetShellLink(&link);
  }
  EXPECT_EQ(list.GetShellLink(), nullptr);
}

} // namespace
} // namespace norvane::test
