// The location strip and the list actions in the main window, offscreen:
// the strip's labels are the path labels of the locations (box, icon, item
// menu); the location pop-up's "&Copy list to clipboard" is the program's
// list copy over the location list: its rows go to the clipboard as
// tab-separated cells with a header line, which Python's csv reader takes
// cell for cell, a path holding a tab or a quote in one cell.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "presenters/views/ListViewEx.h"
#include "searchui/DriveListPanel.h"
#include "services/Localization.h"
#include "shell/ColumnCatalogue.h"
#include "shellui/DriveList.h"
#include "shellui/ShellPixels.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/support/MountTestSupport.h"
#include "ui/Panel.h"
#include "ui/Resources.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// The rows of a tab-separated file as Python's csv module reads them,
/// each as its cells.
std::vector<std::vector<std::string>> CsvRows(const std::string& pFile) {
  std::vector<std::vector<std::string>> rows;
  // The cells of a row come back separated by the unit separator.
  const std::string command =
      "python3 -c \"import csv,sys\nfor r in csv.reader(open(sys.argv[1], newline=''), "
      "delimiter='\\t'): print(chr(31).join(r))\" '" +
      pFile + "'";
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
      std::string text = line;
      while (!text.empty() && text.back() == '\n')
        text.pop_back();
      std::vector<std::string> cells;
      size_t start = 0;
      for (size_t end; (end = text.find('\x1f', start)) != std::string::npos; start = end + 1)
        cells.push_back(text.substr(start, end - start));
      cells.push_back(text.substr(start));
      rows.push_back(std::move(cells));
    }
    ::pclose(pipe);
  }
  return rows;
}

class MainWindowListsTest : public test::TMainWindowTest {
protected:
  MainWindowListsTest() : TMainWindowTest("norvane-lists") {}
};

TEST_F(MainWindowListsTest, TheLocationListsCopyPutsItsRowsOnTheClipboardAsCellsPythonReads) {
  const std::string plain = fRoot + "/plain";
  const std::string odd = fRoot + "/tab\there \"quoted\"";
  fs::create_directories(plain);
  fs::create_directories(odd);
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("\"" + plain + "\"");
  TVellPinDriveListPanel& strip = window.DriveListPresenter()->Panel();
  // A folder whose name holds a tab and quotes, as a drop onto the strip
  // adds it.
  strip.AddPaths({odd + "/"}, true);
  TVellDriveListPopup& popup = *strip.Popup();
  // Folder locations are kept with their "/".
  const auto listed = [&] {
    std::string paths;
    for (int i = 0; i < popup.DriveList().ItemCount(); ++i)
      paths += "[" + popup.DriveList().DriveItem(i)->Path() + "]";
    return paths;
  };
  ASSERT_TRUE(DriveUntil([&] {
    return popup.DriveList().Find(odd + "/") && popup.DriveList().Find(plain + "/");
  })) << listed();
  // The pop-up's menu offers the program's list copy, enabled with rows.
  TListViewCopy* copy = popup.CopyListAction();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(strip.DriveListPopupContextMenu()->actions().contains(copy));
  EXPECT_EQ(copy->text(), QStringLiteral("&Copy list to clipboard"));
  QMetaObject::invokeMethod(strip.DriveListPopupContextMenu(), "aboutToShow");
  ASSERT_TRUE(copy->isEnabled());
  QApplication::clipboard()->clear();
  copy->trigger();
  const std::string text = QApplication::clipboard()->text().toStdString();
  const std::string file = fRoot + "/copied.tsv";
  std::ofstream(file, std::ios::binary) << text;
  const std::vector<std::vector<std::string>> rows = CsvRows(file);
  // A header line, then one row per location of the list, each of the same
  // cells; each path stands whole in a cell of its row.
  ASSERT_EQ(rows.size(), static_cast<size_t>(popup.DriveList().ItemCount()) + 1) << text;
  // The name column shows a folder without its "/".
  for (const std::string& path : {plain, odd}) {
    int rowsWithPath = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].size(), rows[0].size()) << text;
      rowsWithPath += std::count(rows[i].begin(), rows[i].end(), path) > 0 ? 1 : 0;
    }
    EXPECT_EQ(rowsWithPath, 1) << path << " in " << text;
  }
}

TEST_F(MainWindowListsTest, TheStripsLabelsArePathLabelsWithTheLocationsIconAndMenu) {
  const std::string folder = fRoot + "/Reports";
  fs::create_directories(folder);
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("\"" + folder + "\"");
  TVellPinDriveListPanel& strip = window.DriveListPresenter()->Panel();
  ASSERT_TRUE(DriveUntil([&] { return strip.LabelOf(folder + "/") != nullptr; }));
  TPathLabelEx& label = *strip.LabelOf(folder + "/");
  EXPECT_TRUE(label.isVisible());
  EXPECT_TRUE(label.Checked());
  ASSERT_NE(label.Image(), nullptr);
  EXPECT_TRUE(label.Image()->isVisible());
  EXPECT_GE(label.Image()->ImageIndex(), 0);
  const std::unique_ptr<QMenu> menu = label.CreateContextMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions().value(0)->text(), QStringLiteral("Open"));
  // Its box is the location's check: unchecked there, it is searched no more.
  label.CheckBox()->click();
  EXPECT_TRUE(DriveUntil([&] {
    const std::vector<std::string> paths = window.DriveListPresenter()->GetSearchPaths();
    return std::find(paths.begin(), paths.end(), folder + "/") == paths.end();
  }));
}

/// The header section of the location list's column pId; -1 when hidden.
int SectionOf(TVellDriveList& pList, const TShellColumnId& pId) {
  const TVellShellListColumn* column = pList.Columns().GetColumnBySHColumnId(pId);
  return column && column->Visible() ? column->SubItemIndex() + 1 : -1;
}

void ClickSection(TVellDriveList& pList, int pSection) {
  QHeaderView& header = *pList.header();
  const QPoint middle(header.sectionViewportPosition(pSection) + header.sectionSize(pSection) / 2,
                      header.height() / 2);
  QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, middle);
}

/// df's size of each listed location, in the list's order.
/// df's sizes of the listed drives of pDrives, in the list's order. Tests
/// beside this one mount and unmount drives of their own meanwhile: those
/// are left out, as is one of pDrives that is gone by now.
std::vector<uint64_t> DfSizes(const std::vector<std::string>& pPaths,
                              const std::set<std::string>& pDrives) {
  std::vector<uint64_t> sizes;
  for (const std::string& path : pPaths)
    if (pDrives.contains(path) && std::filesystem::is_directory(path))
      if (const uint64_t size = test::DfFigures(path).Size; size != 0)
        sizes.push_back(size);
  return sizes;
}

// The location pop-up, opened by the strip's drop-down button, lists the
// machine's drives as findmnt does; a click on a figure's header sorts by
// it (largest first, then again smallest first) as df gives the figures;
// the keys move to a drive and Space ticks it, which makes it searched
// once the pop-up closes; a drive shows the drive picture, not a page.
TEST_F(MainWindowListsTest, TheLocationPopUpSortsByAHeaderClickAndTicksADriveByKey) {
  test::TTmpfsMount ramDisk(1);
  // The desktop's icons, as the program installs them at its start.
  const test::TDesktopPixelsScope pixels;
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  window.show();
  QApplication::setActiveWindow(&window);
  TVellPinDriveListPanel& strip = window.DriveListPresenter()->Panel();
  TVellDriveListPopup& popup = *strip.Popup();
  TVellDriveList& list = popup.DriveList();
  QTest::mouseClick(strip.DropDownButton(), Qt::LeftButton);
  ASSERT_TRUE(DriveUntil([&] { return popup.isVisible(); }));
  // Every drive findmnt shows is listed, each with its figures in.
  const std::set<std::string> drives = test::FindmntDrives();
  ASSERT_TRUE(DriveUntil([&] {
    for (const std::string& drive : drives)
      if (!list.Find(drive) || !list.Find(drive)->IsAvailable())
        return false;
    return true;
  })) << list.ItemCount() << " rows";
  ASSERT_GE(list.ItemCount(), 2);

  const int total = SectionOf(list, TShellColumns::FullCapacity());
  ASSERT_GE(total, 0);
  ClickSection(list, total);
  std::vector<uint64_t> sizes = DfSizes(list.ItemPaths(), drives);
  EXPECT_TRUE(std::is_sorted(sizes.rbegin(), sizes.rend())) << testing::PrintToString(sizes);
  EXPECT_EQ(list.Header()->SortArrow(total), TSortArrow::saDown);
  ClickSection(list, total);
  sizes = DfSizes(list.ItemPaths(), drives);
  EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end())) << testing::PrintToString(sizes);
  EXPECT_EQ(list.Header()->SortArrow(total), TSortArrow::saUp);
  // By name: the paths in order.
  ClickSection(list, SectionOf(list, TShellColumns::Name()));
  std::vector<std::string> byName;
  std::ranges::copy_if(list.ItemPaths(), std::back_inserter(byName),
                       [&](const std::string& pPath) { return drives.contains(pPath); });
  EXPECT_TRUE(std::is_sorted(byName.begin(), byName.end())) << testing::PrintToString(byName);

  // The drive picture on every drive row.
  const QImage drive =
      ProgramImage("Harddisk").pixmap(list.iconSize()).toImage().convertToFormat(QImage::Format_ARGB32);
  const auto pictureOf = [&](const std::string& pPath) {
    const QModelIndex index = list.model()->index(list.Find(pPath)->Index(), 0);
    return list.model()->data(index, Qt::DecorationRole).value<QPixmap>().toImage().convertToFormat(
        QImage::Format_ARGB32);
  };
  EXPECT_FALSE(drive.isNull());
  EXPECT_EQ(pictureOf("/"), drive);

  // The keys: End goes to the last row, Space ticks it; closed, the pop-up
  // hands the ticked drive to the search.
  const std::string last = list.ItemPaths().back();
  list.setFocus();
  QTest::keyClick(&list, Qt::Key_End);
  ASSERT_EQ(list.currentIndex().row(), list.ItemCount() - 1);
  const bool wasChecked = list.Find(last)->CheckState() == TVellSelectionState::ssChecked;
  QTest::keyClick(&list, Qt::Key_Space);
  ASSERT_TRUE(DriveUntil([&] {
    return (list.Find(last)->CheckState() == TVellSelectionState::ssChecked) != wasChecked;
  }));
  QTest::keyClick(&list, Qt::Key_Escape);
  ASSERT_TRUE(DriveUntil([&] { return !popup.isVisible(); }));
  const auto searched = [&] {
    const std::vector<std::string> paths = window.DriveListPresenter()->GetSearchPaths();
    return std::find(paths.begin(), paths.end(), last) != paths.end();
  };
  EXPECT_TRUE(DriveUntil([&] { return searched() != wasChecked; })) << last;
}

// The location pop-up's pin column is named in the program's language.
TEST_F(MainWindowListsTest, ThePinColumnIsNamedInTheProgramsLanguage) {
  struct TLanguageScope {
    ~TLanguageScope() { TLocalization::SetCurrentLanguage("en"); }
  } language;
  TLocalization::SetCurrentLanguage("de");
  const std::string german = TLocalization::TranslateText("Pin");
  EXPECT_EQ(german, "Anheften");
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  TVellDriveList& list = window.DriveListPresenter()->Panel().Popup()->DriveList();
  const TVellShellListColumn* pin =
      list.Columns().GetColumnBySHColumnId(TVellDriveList::PinColumnId());
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->Caption(), german);
  EXPECT_EQ(list.model()->headerData(pin->SubItemIndex() + 1, Qt::Horizontal).toString().toStdString(),
            german);
}

} // namespace
} // namespace norvane
