// The drive list against the machine: its entries and figures equal findmnt
// and df, a tmpfs the test mounts appears and goes again, the checked
// entries are CheckedDrives and stay checked across refreshes and a new bar
// colour, the bar colours follow the levels, and the index's images are
// entries too.
#include "shellui/DriveList.h"

#include "shell/ColumnCatalogue.h"
#include "shell/ItemIdList.h"
#include "tests/platform/NtfsVolumeTestSupport.h"
#include "tests/shellui/TestShellList.h"
#include "tests/support/MountTestSupport.h"
#include "ui/Style.h"

#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace norvane {
namespace {

std::set<std::string> EntryPaths(const TVellDriveList& pList) {
  std::set<std::string> paths;
  for (int i = 0; i < pList.ItemCount(); ++i)
    paths.insert(pList.Item(i)->Path());
  return paths;
}

std::vector<std::string> EntryList(const TVellDriveList& pList) {
  std::vector<std::string> paths;
  for (int i = 0; i < pList.ItemCount(); ++i)
    paths.push_back(pList.Item(i)->Path());
  return paths;
}

/// Every entry has its figures (or none can be had: TotalSpace 0).
bool AllFiguresArrived(const TVellDriveList& pList) {
  for (int i = 0; i < pList.ItemCount(); ++i)
    if (pList.DriveItem(i)->TotalSpace() < 0)
      return false;
  return true;
}

/// Waits until the entries are findmnt's drives (plus pExtra): other
/// programs may mount or unmount something while the test runs, and the list
/// follows them.
::testing::AssertionResult EntriesAgreeWithFindmnt(const TVellDriveList& pList,
                                                   const std::set<std::string>& pExtra = {}) {
  std::set<std::string> expected;
  for (int attempt = 0; attempt < 300; ++attempt) {
    expected = test::FindmntDrives();
    expected.insert(pExtra.begin(), pExtra.end());
    if (EntryPaths(pList) == expected)
      return ::testing::AssertionSuccess();
    QTest::qWait(200);
  }
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "entries:";
  for (const std::string& path : EntryPaths(pList))
    failure << " " << path;
  failure << "; findmnt:";
  for (const std::string& path : expected)
    failure << " " << path;
  return failure;
}

class DriveList : public testing::Test {
protected:
  void SetUp() override {
    fList = std::make_unique<TVellDriveList>();
    fList->resize(700, 300);
    fList->SetCheckboxes(true);
    // Other programs write while the test runs, at hundreds of megabytes a
    // second on a busy machine: the list's free space must lie between df's
    // readings before its fill and after it.
    for (const std::string& path : test::FindmntDrives())
      fDfBeforeFill[path] = test::DfFigures(path);
    Fill();
  }
  void TearDown() override {
    fList.reset();
    SetComputerImageRootsQuery(nullptr);
  }

  /// A full refresh, then waits until "This PC" is listed and every entry
  /// has its figures.
  void Fill() {
    fList->FullRefresh();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
          return !fList->IsPopulating() && fList->ItemCount() > 0 && AllFiguresArrived(*fList);
        },
        60000));
  }

  std::unique_ptr<TVellDriveList> fList;
  std::map<std::string, test::TDfFigures> fDfBeforeFill;
};

TEST_F(DriveList, EntriesAndFiguresEqualFindmntAndDf) {
  EXPECT_TRUE(EntriesAgreeWithFindmnt(*fList));
  ASSERT_TRUE(QTest::qWaitFor([this] { return AllFiguresArrived(*fList); }, 60000));
  const std::set<std::string> now = test::FindmntDrives();
  for (int i = 0; i < fList->ItemCount(); ++i) {
    TVellDriveListItem& entry = *fList->DriveItem(i);
    if (!now.contains(entry.Path()) || !fDfBeforeFill.contains(entry.Path()))
      continue; // mounted or unmounted by someone else meanwhile
    const test::TDfFigures df = test::DfFigures(entry.Path());
    EXPECT_EQ(entry.TotalSpace(), static_cast<int64_t>(df.Size)) << entry.Path();
    const int64_t tolerance = 64ll << 20;
    const auto [low, high] = std::minmax(fDfBeforeFill[entry.Path()].Available, df.Available);
    EXPECT_GE(entry.FreeSpace(), static_cast<int64_t>(low) - tolerance) << entry.Path();
    EXPECT_LE(entry.FreeSpace(), static_cast<int64_t>(high) + tolerance) << entry.Path();
    EXPECT_EQ(entry.IsAvailable(), df.Size > 0) << entry.Path();
  }
  // The columns a person reads: name, size, free space and the bar's column.
  ASSERT_EQ(fList->Columns().Count(), 4);
  EXPECT_EQ(fList->Columns()[1].ShColumnId(), TShellColumns::FullCapacity());
  EXPECT_EQ(fList->Columns()[2].ShColumnId(), TShellColumns::FreeSize());
  EXPECT_EQ(fList->FreePercentageColumn(), 3);
  TVellDriveListItem* root = fList->DriveItemOf("/");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->RawSubItems()[0], FormatFileSize(root->TotalSpace(), false));
}

TEST_F(DriveList, MountedTmpfsAppearsAndUnmountedGoes) {
  test::TTmpfsMount mount(2);
  if (!mount.Mounted())
    GTEST_SKIP() << "mounting a tmpfs is refused here: " << mount.Error();
  const std::string point = mount.Point();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList->DriveItemOf(point) != nullptr; }, 60000))
      << "the new mount did not appear";
  TVellDriveListItem* entry = fList->DriveItemOf(point);
  EXPECT_EQ(entry->DriveType(), DRIVE_RAMDISK);
  EXPECT_EQ(entry->CheckState(), TVellSelectionState::ssUnChecked);
  fList->InitializeItem(*entry);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        TVellDriveListItem* shown = fList->DriveItemOf(point);
        return shown && shown->TotalSpace() == 2 << 20;
      },
      60000));
  EXPECT_TRUE(EntriesAgreeWithFindmnt(*fList));

  ASSERT_TRUE(mount.Unmount());
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList->DriveItemOf(point) == nullptr; }, 60000))
      << "the unmounted drive stayed";
  EXPECT_TRUE(EntriesAgreeWithFindmnt(*fList));
}

TEST_F(DriveList, MediaEventsKeepEntriesOfDrivesThatAreNotFixed) {
  // Linux tells no media changes of its own (a medium is mounted or
  // unmounted); the events are handled as a notifier would send them.
  using E = TNotificationEvent;
  TVellDriveListItem* root = fList->DriveItemOf("/");
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->DriveType(), DRIVE_FIXED);
  test::TTmpfsMount mount(2);
  if (mount.Mounted()) {
    const std::string point = mount.Point();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fList->DriveItemOf(point) != nullptr; }, 60000));
    // A medium taken out of a drive that is not fixed (as a card reader or
    // an optical drive): the entry stays and its figures are read again.
    fList->HandlePathNotification(E::neMediaRemove, point, {});
    EXPECT_NE(fList->DriveItemOf(point), nullptr);
  }
  // A fixed drive's medium gone: its entry goes; a medium inserted comes
  // back as an unchecked entry, once.
  root->SetCheckState(TVellSelectionState::ssChecked);
  fList->HandlePathNotification(E::neMediaRemove, "/", {});
  EXPECT_EQ(fList->DriveItemOf("/"), nullptr);
  fList->HandlePathNotification(E::neMediaInsert, "/", {});
  fList->HandlePathNotification(E::neMediaInsert, "/", {});
  ASSERT_NE(fList->DriveItemOf("/"), nullptr);
  EXPECT_EQ(fList->DriveItemOf("/")->CheckState(), TVellSelectionState::ssUnChecked);
  const std::vector<std::string> entries = EntryList(*fList);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "/"), 1);
}

TEST_F(DriveList, CheckedEntriesAreCheckedDrivesAndSurviveRefreshes) {
  test::TTempFolder folder;
  ASSERT_NE(fList->Add(folder.Path(), true), nullptr);
  TVellFileListItem* root = fList->DriveItemOf("/");
  ASSERT_NE(root, nullptr);
  root->SetCheckState(TVellSelectionState::ssChecked);
  const std::vector<std::string> expected = {"/", folder.Path()};
  EXPECT_EQ(fList->CheckedDrives(), expected);

  // A grayed entry is only partly selected: no root of its own.
  root->SetCheckState(TVellSelectionState::ssGrayed);
  EXPECT_EQ(fList->CheckedDrives(), std::vector<std::string>{folder.Path()});
  root->SetCheckState(TVellSelectionState::ssChecked);

  fList->SetStatusBarColor(0x00FF00);
  EXPECT_EQ(fList->CheckedDrives(), expected);
  Fill();
  EXPECT_EQ(fList->CheckedDrives(), expected) << "a full refresh lost the user's roots";
  EXPECT_NE(fList->ReturnItemInList(folder.Path()), nullptr);
  fList->SmartRefresh();
  EXPECT_EQ(fList->CheckedDrives(), expected);
}

TEST_F(DriveList, DeletedEntryIsExcludedUntilAddedBack) {
  test::TTempFolder folder;
  ASSERT_NE(fList->Add(folder.Path(), false), nullptr);
  fList->setCurrentIndex(fList->model()->index(fList->ReturnItemInList(folder.Path())->Index(), 0));
  fList->SetItemSelected(fList->ReturnItemInList(folder.Path())->Index(), true);
  const int count = fList->ItemCount();
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(fList.get(), &del);
  EXPECT_EQ(fList->ReturnItemInList(folder.Path()), nullptr);
  // Only the selected entry went (the view selects another one after it).
  EXPECT_EQ(fList->ItemCount(), count - 1);
  EXPECT_NE(fList->DriveItemOf("/"), nullptr);
  EXPECT_EQ(fList->ExcludeList().Count(), 1);
  EXPECT_TRUE(fList->ExcludeList().ContainsPath(folder.Path()));
  EXPECT_EQ(fList->Add(folder.Path(), true), nullptr);
  Fill();
  EXPECT_EQ(fList->ReturnItemInList(folder.Path()), nullptr);
  fList->ExcludeList().Remove(folder.Path());
  EXPECT_NE(fList->Add(folder.Path(), true), nullptr);
}

TEST_F(DriveList, EditableEntryBecomesACheckedEntryOnlyWhenTheTextWasTyped) {
  test::TTempFolder folder;
  fList->ExcludeList().Add(folder.Path());
  fList->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fList.get()));
  ASSERT_TRUE(QTest::qWaitFor([this] { return !fList->IsPopulating(); }, 60000));
  const int count = fList->ItemCount();

  // The open label editor (a closed one waits hidden for its deletion).
  const auto openEditor = [this]() -> QLineEdit* {
    for (QLineEdit* line : fList->findChildren<QLineEdit*>())
      if (line->isVisible())
        return line;
    return nullptr;
  };

  // Escape: the bare entry goes again.
  ASSERT_NE(fList->AddEditable(folder.Path(), true), nullptr);
  QLineEdit* editor = openEditor();
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_EQ(fList->ItemCount(), count);
  EXPECT_TRUE(fList->ReadOnly());

  // Enter on the text as it was offered changes nothing either.
  ASSERT_NE(fList->AddEditable(folder.Path(), true), nullptr);
  editor = openEditor();
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_Return);
  // The view closes the editor of a confirmed edit with a queued call.
  ASSERT_TRUE(QTest::qWaitFor([&] { return openEditor() == nullptr; }, 60000));
  EXPECT_EQ(fList->ItemCount(), count);
  EXPECT_TRUE(fList->ExcludeList().ContainsPath(folder.Path()));

  // A typed path becomes a checked entry and leaves the exclude list.
  ASSERT_NE(fList->AddEditable("", true), nullptr);
  editor = openEditor();
  ASSERT_NE(editor, nullptr);
  editor->clear();
  QTest::keyClicks(editor, QString::fromStdString(folder.Path()));
  QTest::keyClick(editor, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return openEditor() == nullptr; }, 60000));
  EXPECT_EQ(fList->ItemCount(), count + 1);
  TVellFileListItem* entry = fList->ReturnItemInList(folder.Path());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->CheckState(), TVellSelectionState::ssChecked);
  EXPECT_FALSE(fList->ExcludeList().ContainsPath(folder.Path()));
  EXPECT_TRUE(fList->ReadOnly());
}

TEST_F(DriveList, BarColourFollowsTheLevels) {
  test::TTempFolder folder;
  ASSERT_NE(fList->Add(folder.Path(), false), nullptr);
  struct TCase {
    int64_t Free;
    TColor Expected;
  };
  // Of 1000 bytes; the default levels are 8 and 2 per cent, compared strictly.
  const TCase cases[] = {
      {1000, 0xFF9090}, {100, 0xFF9090}, {80, 0xFF9090}, {79, 0x00FFFF},
      {50, 0x00FFFF},   {20, 0x00FFFF},  {19, 0x0000FF}, {0, 0x0000FF},
  };
  int changes = 0;
  fList->OnDriveSpaceChanged = [&](QObject*, const std::string&, int64_t, int64_t) { ++changes; };
  for (const TCase& c : cases) {
    fList->DiskSpaceCalculated(folder.Path(), 1000, c.Free);
    TVellDriveListItem* entry = fList->DriveItemOf(folder.Path());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(fList->GetBarColor(*entry), c.Expected) << c.Free;
  }
  // The same figures once more change nothing and raise nothing.
  const int before = changes;
  fList->DiskSpaceCalculated(folder.Path(), 1000, 0);
  EXPECT_EQ(changes, before);
  // No figures at all: unavailable (no bar, a cross over the icon).
  fList->DiskSpaceCalculated(folder.Path(), -1, -1);
  EXPECT_FALSE(fList->DriveItemOf(folder.Path())->IsAvailable());
}

TEST(DriveListBar, TheTextReadsOnTheBarAndBesideItInBothStyles) {
  // "54 %" straddles the end of the bar: each part is drawn in a colour that
  // stands out from what lies under it.
  // The light blue of the list and the location pop-up's bright green.
  for (const TColor colour : {TColor(0xFF9090), TColor(0x00E800)})
    for (const TProgramStyle style : {TProgramStyle::psLight, TProgramStyle::psDark}) {
      const QPalette palette = ProgramPalette(style);
      QImage image(200, 24, QImage::Format_RGB32);
      image.fill(palette.color(QPalette::Base));
      QPainter painter(&image);
      const QColor barColor = ToQColor(colour);
      TVellDriveList::DrawPercentBar(painter, image.rect(), 54, barColor, 2, "54 %", palette);
      painter.end();
      // The bar ends near x = 106; the text runs from about x = 85 to 115.
      const int barEnd = 3 + static_cast<int>(std::lround(194 * 0.54));
      const auto contrast = [&](int pFrom, int pTo, const QColor& pUnder) {
        int best = 0;
        for (int x = pFrom; x < pTo; ++x)
          for (int y = 4; y < 20; ++y)
            best = std::max(best,
                            std::abs(QColor(image.pixel(x, y)).lightness() - pUnder.lightness()));
        return best;
      };
      const bool dark = style == TProgramStyle::psDark;
      EXPECT_GT(contrast(80, barEnd - 1, barColor), 100) << "on the bar, dark " << dark;
      EXPECT_GT(contrast(barEnd + 1, 125, palette.color(QPalette::Button)), 100)
          << "beside the bar, dark " << dark;
    }
}

TEST(DriveListColumns, FigureColumnsAreNeverNarrowerThanTheirCaptions) {
  // A large font (or a longer caption in another language) widens the
  // figure columns when they are first made; the name keeps its width.
  TVellDriveList list;
  QFont font = list.font();
  font.setPointSize(24);
  list.setFont(font);
  list.Header()->setFont(font);
  list.CreateColumns();
  ASSERT_EQ(list.Columns().Count(), 4);
  for (int i = 1; i < list.Columns().Count(); ++i) {
    const TVellShellListColumn& column = list.Columns()[i];
    EXPECT_GE(column.Width(), list.Header()->sectionSizeHint(column.SubItemIndex() + 1))
        << column.Caption();
  }
}

TEST(DriveListColumns, TheColumnsTheUserShowsOrHidesStaySoWhenTheListIsMadeAgain) {
  TVellDriveList list;
  list.CreateColumns();
  const auto captions = [&] {
    std::vector<std::string> shown;
    for (int i = 0; i < list.Columns().Count(); ++i)
      if (list.Columns()[i].Visible())
        shown.push_back(list.Columns()[i].Caption());
    return shown;
  };
  const auto entry = [&](const TShellColumnId& pId) {
    return TVellHeaderMenuItem::FindBySHColId(list.GetHeaderMenu(), pId);
  };
  const auto click = [&](const TShellColumnId& pId) {
    TVellHeaderMenuItem* item = entry(pId);
    ASSERT_NE(item, nullptr);
    item->trigger(); // checkable: the click toggles its check first
  };
  const std::vector<std::string> initial = captions();
  ASSERT_EQ(initial.size(), 4u);
  const std::string percentage = initial.back();

  // Through the header menu: the total hidden, the file system shown, and
  // the free percentage hidden; its entry stays at its place in the menu.
  click(TShellColumns::FullCapacity());
  click(TShellColumns::FileSystem());
  click(TShellColumns::VellDriveListFreePercentage());
  const std::vector<std::string> chosen = captions();
  ASSERT_EQ(chosen.size(), 3u);
  EXPECT_EQ(std::find(chosen.begin(), chosen.end(), percentage), chosen.end());
  TVellHeaderMenuItem* percentageEntry = entry(TShellColumns::VellDriveListFreePercentage());
  ASSERT_NE(percentageEntry, nullptr) << "a hidden free percentage can be shown again";
  EXPECT_FALSE(percentageEntry->isChecked());
  EXPECT_EQ(list.GetHeaderMenu()->actions().indexOf(percentageEntry), 4);

  // A rebuild (F5, a colour change) keeps the choice.
  list.CreateColumns();
  EXPECT_EQ(captions(), chosen);

  // So does a new list given the stored layout, as at the next start.
  const std::vector<std::string> layout = list.ColumnLayout();
  TVellDriveList again;
  again.CreateColumns();
  again.SetColumnLayout(layout);
  std::vector<std::string> restored;
  for (int i = 0; i < again.Columns().Count(); ++i)
    if (again.Columns()[i].Visible())
      restored.push_back(again.Columns()[i].Caption());
  EXPECT_EQ(restored, chosen);

  // And the free percentage comes back at its place.
  click(TShellColumns::VellDriveListFreePercentage());
  EXPECT_EQ(list.Columns()[list.FreePercentageColumn()].Caption(), percentage);
  EXPECT_EQ(captions().size(), 4u);
}

TEST(DriveListOwnerFilled, KeepsWhatItsOwnerPutThereWithItsFiguresAndStates) {
  // The location pop-up's list: its owner fills it; the list adds no drive
  // of its own, keeps each location as it was given, and reads its figures.
  test::TTempFolder folder;
  const std::string location = folder.Path() + "/";
  const std::string url = "https://dav.example.org/files";
  TVellDriveList list;
  list.SetOwnerFilled(true);
  list.SetCheckboxes(true);
  list.SetHasPinColumn(true);
  list.resize(700, 300);
  std::vector<std::string> deleted;
  list.OnDeletion = [&](QObject*, const std::string& pPath) { deleted.push_back(pPath); };
  list.CreateColumns();
  list.Add(location, true);
  list.Add(url, false);
  list.Add("/", false);
  list.show();
  list.FullRefresh();
  EXPECT_FALSE(list.IsPopulating());
  EXPECT_EQ(EntryPaths(list), (std::set<std::string>{location, url, "/"}));
  EXPECT_EQ(list.CheckedDrives(), std::vector<std::string>{location}) << "checks kept";
  EXPECT_TRUE(deleted.empty()) << "a refresh deletes nothing of the owner's";
  // The folder shows the figures of its file system; the URL has none.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return list.Find(location)->TotalSpace() >= 0 && list.Find(url)->TotalSpace() >= 0; },
      60000));
  const test::TDfFigures df = test::DfFigures(folder.Path());
  EXPECT_EQ(list.Find(location)->TotalSpace(), static_cast<int64_t>(df.Size));
  EXPECT_FALSE(list.Find(url)->IsAvailable());
  // A drive event is the owner's to follow: the entry stays.
  list.HandlePathNotification(TNotificationEvent::neDriveRemove, location, "");
  EXPECT_NE(list.Find(location), nullptr);

  // A location that cannot be used: half checked, not searched, and a click
  // on its box checks it again.
  list.SetCheckState(url, TVellSelectionState::ssGrayed);
  EXPECT_EQ(list.CheckedDrives(), std::vector<std::string>{location});
  const QModelIndex urlIndex = list.model()->index(list.Find(url)->Index(), 0);
  EXPECT_EQ(urlIndex.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  list.CheckClicked(*list.Find(url));
  EXPECT_EQ(list.CheckedDrives(), (std::vector<std::string>{location, url}));

  // Pinned rows first when sorted by the pin column, in natural order.
  list.Add(folder.Path() + "/Folder 10", false);
  list.Add(folder.Path() + "/Folder 2", false);
  list.IsPinned = [&](const std::string& pPath) {
    return pPath.find("Folder") != std::string::npos;
  };
  ASSERT_EQ(list.PinColumn(), 0);
  EXPECT_EQ(list.Columns()[0].Caption(), "Pin");
  list.Sort(TVellDriveList::PinColumnId(), 1);
  const std::vector<std::string> rows = EntryList(list);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], folder.Path() + "/Folder 2");
  EXPECT_EQ(rows[1], folder.Path() + "/Folder 10");
  // Hidden, it stays hidden when the columns are made anew.
  list.SetPinColumnVisible(false);
  list.CreateColumns();
  EXPECT_FALSE(list.PinColumnVisible());
  EXPECT_TRUE(list.header()->isSectionHidden(list.Columns()[list.PinColumn()].SubItemIndex() + 1));

  // Removal and exclusion are told; an excluded location is not added.
  list.Delete(url);
  list.ExcludeListAdd("/");
  EXPECT_EQ(deleted, (std::vector<std::string>{url, "/"}));
  EXPECT_TRUE(list.IsExcluded("/"));
  EXPECT_EQ(list.Add("/", true), nullptr);
  list.ExcludeListRemove("/");
  EXPECT_NE(list.Add("/", true), nullptr);
}

TEST_F(DriveList, IndexImagesAreEntries) {
  test::TTempFolder folder;
  const std::string image = folder.File("disk.img", 4096);
  SetComputerImageRootsQuery([image] { return std::vector<std::string>{"vdisk:" + image}; });
  Fill();
  EXPECT_TRUE(EntryPaths(*fList).contains("vdisk:" + image));
  EXPECT_TRUE(EntriesAgreeWithFindmnt(*fList, {"vdisk:" + image}));
  // No NTFS inside: no figures, shown as unavailable.
  EXPECT_FALSE(fList->DriveItemOf("vdisk:" + image)->IsAvailable());
}

TEST_F(DriveList, AnNtfsImageShowsTheFiguresNtfsinfoReads) {
  // An image that is not mounted has the size and free space of its own
  // boot sector and cluster bitmap, as ntfs-3g's ntfsinfo reads them.
  if (!test::HaveProgram("ntfsinfo"))
    GTEST_SKIP() << "ntfs-3g's ntfsinfo is not installed (package ntfs-3g)";
  test::TNtfsTempFolder folder;
  const std::string image = test::UnpackTestImage(folder.Path(), "small-4k");
  ASSERT_FALSE(image.empty());
  const std::string info =
      test::RunShell("ntfsinfo -m " + test::ShellQuote(image) + " 2>/dev/null");
  const int64_t cluster = test::NtfsInfoNumber(info, "Cluster Size:");
  const int64_t clusters = test::NtfsInfoNumber(info, "Volume Size in Clusters:");
  const int64_t freeClusters = test::NtfsInfoNumber(info, "Free Clusters:");
  SetComputerImageRootsQuery([image] { return std::vector<std::string>{"vdisk:" + image}; });
  Fill();
  TVellDriveListItem* entry = fList->DriveItemOf("vdisk:" + image);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->IsAvailable());
  EXPECT_EQ(entry->TotalSpace(), clusters * cluster);
  EXPECT_EQ(entry->FreeSpace(), freeClusters * cluster);
  ASSERT_FALSE(entry->RawSubItems().empty());
  EXPECT_EQ(entry->RawSubItems()[0], FormatFileSize(clusters * cluster, false));
}

} // namespace
} // namespace norvane
