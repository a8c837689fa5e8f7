// The file list with background search: a search against find(1), Stop in
// the middle of one, duplicates, new files in the watched folder (fake
// clock), captions by CaptionFormat, the Delete key, the 5000-entry limit,
// the totals of all and of the selected entries (against find's sizes) and
// the drop rules of the list's background; the columns (the type as the
// MIME database names it); thumbnails drawn from the icon
// and then the picture, the documents folder behind the column choice, the
// sticky In Folder entry of the header menu, index order in the icon styles,
// CopyMode after AllowedDragEffects, a renamed entry loaded again, and an
// entry selected from a linked control.
#include "shellui/FileList.h"

#include "platform/Process.h"
#include "shell/SystemImageList.h"
#include "shell/Thumbnail.h"
#include "shellui/ShellPixels.h"
#include "tests/shellui/TestShellList.h"
#include "tests/ui/FakeUiClock.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <string_view>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace norvane {
namespace {

/// The list, recording the notifications it has handled.
class TSearchingTestFileList : public TVellFileList {
public:
  using TVellFileList::TVellFileList;
  void HandlePathNotification(TNotificationEvent pEvent, const std::string& pPath1,
                              const std::string& pPath2) override {
    // The base class runs first, so once WasHandled answers true the list has finished with that
    // path and a check that it was not added means something.
    TVellFileList::HandlePathNotification(pEvent, pPath1, pPath2);
    Handled.push_back(pPath1);
  }
  bool WasHandled(const std::string& pPath) const {
    return std::find(Handled.begin(), Handled.end(), pPath) != Handled.end();
  }
  // Holds the first path of each notification, in order of handling.
  std::vector<std::string> Handled;
};

// The list is set up to search as `find -type f -name "*.txt"` does, which lets the tests use find
// as an independent source of the expected entries.
class FileListTest : public testing::Test {
protected:
  void SetUp() override {
    fRoot = fFolder.Path();
    fList.OnEndSearch = [this](QObject*) { ++fEnded; };
    fList.SearchOptions().SetAutoWildcard(false);
    // find does not skip names that start with a dot, so the list must not either, or the two
    // results would differ.
    fList.SearchOptions().SetIncludeHidden(true);
    fList.SearchOptions().SetFilesAndFolders(TFilesFolders::ffFilesOnly);
    fList.SearchOptions().SetRecursiveSearch(true);
    fList.SearchOptions().SetFilter("*.txt");
  }
  static void Touch(const fs::path& pPath) {
    fs::create_directories(pPath.parent_path());
    // The content is the file's own name, so a.txt holds 5 bytes; the parent folders are made on
    // the way.
    std::ofstream(pPath) << pPath.filename().string();
  }
  /// An empty new file: announced by exactly one creation (no writes
  /// that would announce a change later).
  static void Create(const fs::path& pPath) { std::ofstream{pPath}; }
  /// Searches pFolder pTimes and waits until every search has ended.
  void SearchAndWait(const fs::path& pFolder, int pTimes = 1) {
    // The count is taken before the searches start, so that an end reported earlier by another
    // search cannot satisfy the wait.
    const int before = fEnded;
    for (int i = 0; i < pTimes; ++i)
      fList.Search(pFolder.string());
    // Both conditions are needed: a higher count shows that a search has ended, and IsSearching
    // covers the others when pTimes is above 1. A failed ASSERT leaves only this helper, not the
    // test that called it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fEnded > before && !fList.IsSearching(); }, 60000));
    // Delivers what is still queued, so callers see the final entries.
    QCoreApplication::processEvents();
  }
  // Paths come in index order, which the test of the icon styles relies on; other tests put them
  // into a multiset where order does not matter.
  std::vector<std::string> EntryPaths() const {
    std::vector<std::string> paths;
    for (int i = 0; i < fList.ItemCount(); ++i)
      paths.push_back(fList.Item(i)->Path());
    return paths;
  }
  /// The lines of `find pFolder -type f -name pMask`.
  static std::multiset<std::string> Find(const fs::path& pFolder, const std::string& pMask) {
    TSpawnRequest request;
    request.Program = FindProgram("find");
    // The argument list starts with the program itself, as argv does.
    request.Arguments = {request.Program, pFolder.string(), "-type", "f", "-name", pMask};
    const TRunResult result = RunProcess(request, {}, 60000);
    EXPECT_EQ(result.ExitCode, 0u) << result.Error;
    // A multiset ignores the order of the output but keeps repeated paths, so an entry listed
    // twice by mistake is noticed.
    std::multiset<std::string> lines;
    size_t start = 0;
    while (start < result.Output.size()) {
      // find ends every line with a newline, the last one too, and the loop depends on it. For
      // "a\nb\n" it takes "a" from 0 to 1 and "b" from 2 to 3, then stops at 4, the size.
      const size_t end = result.Output.find('\n', start);
      lines.insert(result.Output.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  // Members are destroyed in reverse order, so the list goes before the folder object it works in.
  test::TTempFolder fFolder;
  fs::path fRoot;
  TSearchingTestFileList fList;
  int fEnded = 0;
};

TEST_F(FileListTest, SearchEntriesEqualFind) {
  const fs::path tree = fRoot / "tree";
  Touch(tree / "a.txt");
  Touch(tree / "b.log");
  Touch(tree / "sub" / "c.txt");
  Touch(tree / "sub" / "deeper" / "e.txt");
  Touch(tree / ".hidden" / "f.txt");
  // The link leads from tree/sub back to tree. Followed, it would bring a.txt in again as
  // sub/up/a.txt, and without end; find does not follow it by default.
  fs::create_directory_symlink("..", tree / "sub" / "up");
  SearchAndWait(tree);
  const std::vector<std::string> paths = EntryPaths();
  // Four files should match: a.txt, sub/c.txt, sub/deeper/e.txt and .hidden/f.txt. b.log fails the
  // mask.
  EXPECT_EQ(std::multiset<std::string>(paths.begin(), paths.end()), Find(tree, "*.txt"));
}

TEST_F(FileListTest, StopLeavesTheEntriesFoundSoFarSorted) {
  const fs::path tree = fRoot / "big";
  // Makes 2000 files. Within a folder the numbers run down, from f49 to f00, so entries kept in
  // order of creation would not pass as sorted.
  for (int folder = 0; folder < 40; ++folder)
    for (int file = 0; file < 50; ++file)
      Touch(tree / fmt::format("d{:02}", folder) /
            fmt::format("f{:02}-{:02}.txt", 49 - file, folder));
  fList.CreateColumns();
  fList.Sort(TShellColumns::Name(), 1);
  // Three searches of the same tree give Stop more work to interrupt.
  for (int i = 0; i < 3; ++i)
    fList.Search(tree.string());
  // Waits only for the first entries, so that Stop comes as early as possible after some have
  // arrived.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList.ItemCount() > 0; }, 60000));
  fList.Stop();
  // Counted before any further event is processed; the two rounds below give results already under
  // way the chance to arrive wrongly.
  const int afterStop = fList.ItemCount();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(fList.ItemCount(), afterStop) << "entries arrived after Stop";
  EXPECT_FALSE(fList.IsSearching());
  std::vector<std::string> captions;
  for (int i = 0; i < fList.ItemCount(); ++i)
    captions.push_back(fList.Item(i)->Caption());
  // The numbers in the names are padded to two digits, so plain string order is also the order by
  // number.
  EXPECT_TRUE(std::is_sorted(captions.begin(), captions.end()));
  // Every entry is a file of the tree.
  const std::multiset<std::string> all = Find(tree, "*.txt");
  // How many files were found before Stop depends on timing, so only membership is checked, not
  // the number.
  for (const std::string& path : EntryPaths())
    EXPECT_TRUE(all.count(path)) << path;
}

TEST_F(FileListTest, TwoSearchesOfOneFolderAddDuplicatesOnlyWhenAllowed) {
  const fs::path tree = fRoot / "two";
  Touch(tree / "a.txt");
  Touch(tree / "sub" / "b.txt");
  for (const bool allow : {true, false}) {
    SCOPED_TRACE(allow);
    // Each round starts from an empty list; entries left from the first would count as duplicates
    // in the second.
    fList.Clear();
    fList.AllowDuplicates = allow;
    SearchAndWait(tree, 2);
    const std::vector<std::string> paths = EntryPaths();
    std::multiset<std::string> expected = Find(tree, "*.txt");
    // With duplicates allowed, two searches of the two files give four entries, so find's paths
    // are put in a second time. Without, two entries are expected.
    if (allow)
      for (const std::string& path : Find(tree, "*.txt"))
        expected.insert(path);
    EXPECT_EQ(std::multiset<std::string>(paths.begin(), paths.end()), expected);
  }
}

TEST_F(FileListTest, NewFilesInTheWatchedFolderAreAddedAtMostOncePerSecond) {
  // The list's time moves only when the test calls Advance, while the notifications and the waits
  // for them run in real time.
  test::TFakeUiClockScope clock;
  const fs::path watched = fRoot / "watched";
  fs::create_directories(watched);
  // Searching the empty folder is what makes the list watch it; no entry may come from the search
  // itself.
  SearchAndWait(watched);
  ASSERT_EQ(fList.ItemCount(), 0);

  const std::string first = (watched / "first.txt").string();
  Create(first);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList.IsItemInList(first); }, 60000));

  // Within the same second: the announcement is handled, nothing is added.
  const std::string second = (watched / "second.txt").string();
  Create(second);
  // Waiting for the handling comes first: that the file is missing would prove nothing while its
  // notification is still on the way.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList.WasHandled(second); }, 60000));
  EXPECT_FALSE(fList.IsItemInList(second));

  // A second later a file that does not match is not added, one that does is.
  (*clock).Advance(TVellFileList::cCheckIntervalMs);
  const std::string other = (watched / "other.log").string();
  Create(other);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList.WasHandled(other); }, 60000));
  EXPECT_FALSE(fList.IsItemInList(other));
  (*clock).Advance(TVellFileList::cCheckIntervalMs);
  // The clock has been moved on again, so the check spent on other.log cannot hold this file back.
  const std::string third = (watched / "third.txt").string();
  Create(third);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList.IsItemInList(third); }, 60000));
  // These are first.txt and third.txt. second.txt, passed over within its second, is not caught up
  // on later.
  EXPECT_EQ(fList.ItemCount(), 2);
}

TEST_F(FileListTest, CaptionsFollowTheFormatAndTheColumnCount) {
  const fs::path file = fRoot / "folder" / "name.txt";
  Touch(file);
  struct TCase {
    TFileListCaption Format;
    bool SecondColumn;
    std::string Expected;
  };
  // Auto shows the full path while the caption is the only column and the bare name once there is
  // a second one. The other two formats are tried with the column count at which Auto would give
  // the opposite.
  const std::vector<TCase> cases = {
      {TFileListCaption::Auto, false, file.string()},
      {TFileListCaption::Auto, true, "name.txt"},
      {TFileListCaption::Path, true, file.string()},
      {TFileListCaption::FileName, false, "name.txt"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(
        fmt::format("format {} second column {}", static_cast<int>(c.Format), c.SecondColumn));
    TSearchingTestFileList list;
    // Without details CreateColumns makes a single column, which the cases need as their starting
    // point.
    list.SetDetails(false);
    list.CreateColumns();
    ASSERT_EQ(list.Columns().Count(), 1);
    list.SetCaptionFormat(c.Format);
    list.Add(file.string(), false);
    if (c.SecondColumn) {
      // The column comes after the entry, so the Auto case checks a caption that changes with the
      // refresh, from the full path to name.txt.
      list.AddColumn(list.ReadColumnInfo(TShellColumns::Size()));
      list.FullRefresh();
    }
    EXPECT_EQ(list.Item(0)->Caption(), c.Expected);
  }
}

TEST_F(FileListTest, DeleteKeyRemovesEntriesUnlessReadOnly) {
  const fs::path a = fRoot / "a.txt";
  const fs::path b = fRoot / "b.txt";
  Touch(a);
  Touch(b);
  // The read-only round comes first and leaves its two entries behind, which Clear then removes
  // before the second.
  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly);
    fList.Clear();
    fList.Add(a.string(), false);
    fList.Add(b.string(), false);
    fList.SetReadOnly(readOnly);
    fList.SelectAll();
    // The key goes directly to the list, so the test does not depend on which window has the
    // focus.
    QTest::keyClick(&fList, Qt::Key_Delete);
    EXPECT_EQ(fList.ItemCount(), readOnly ? 2 : 0);
    // The list's delete acts on entries, never on the files.
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
  }
}

TEST_F(FileListTest, AboveFiveThousandEntriesNewFilesAreNotAdded) {
  const fs::path watched = fRoot / "many";
  const fs::path filler = fRoot / "filler.txt";
  Touch(filler);
  fs::create_directories(watched);
  SearchAndWait(watched);
  // The limit is tried from both sides: with exactly cMaxFollowedEntries entries a new file is
  // still added, with one more it is not.
  for (const int entries :
       {TVellFileList::cMaxFollowedEntries, TVellFileList::cMaxFollowedEntries + 1}) {
    SCOPED_TRACE(entries);
    test::TFakeUiClockScope clock;
    fList.Clear();
    fList.BeginItemsUpdate();
    // The same file is added again and again, since only the number of entries matters here.
    for (int i = 0; i < entries; ++i)
      fList.Add(filler.string(), false);
    fList.EndItemsUpdate();
    // The entry count is part of the name, so each round creates a file of its own.
    const std::string created = (watched / fmt::format("new{}.txt", entries)).string();
    Touch(created);
    // Called directly instead of waiting for the watcher, so the result can be checked as soon as
    // the call returns.
    fList.HandlePathNotification(TNotificationEvent::neFileCreate, created, "");
    EXPECT_EQ(fList.IsItemInList(created), entries <= TVellFileList::cMaxFollowedEntries);
  }
}

TEST_F(FileListTest, TotalsOfAllAndOfTheSelectedEntriesAreTheirFilesSizes) {
  // The sizes add up to 4439 bytes. The empty file adds nothing to the sum but still has to be
  // counted.
  const std::vector<std::pair<fs::path, size_t>> files = {
      {fRoot / "empty.txt", 0},
      {fRoot / "a" / "small.txt", 10},
      {fRoot / "a" / "b" / "page.txt", 4096},
      {fRoot / "a" / "b" / "odd.txt", 333},
  };
  for (const auto& [path, size] : files) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << std::string(size, 'x');
  }
  std::ofstream(fRoot / "other.dat") << std::string(999, 'y'); // not matched
  SearchAndWait(fRoot);
  ASSERT_EQ(fList.ItemCount(), 4);
  // find(1) tells the sizes on its own.
  TSpawnRequest request;
  request.Program = FindProgram("find");
  // find prints one size in bytes per line, so the expected total does not rest on the list's own
  // way of reading sizes.
  request.Arguments = {request.Program, fRoot.string(), "-type",   "f",
                       "-name",         "*.txt",        "-printf", "%s\n"};
  const TRunResult result = RunProcess(request, {}, 60000);
  ASSERT_EQ(result.ExitCode, 0u) << result.Error;
  int64_t expected = 0;
  int32_t count = 0;
  for (size_t start = 0; start < result.Output.size();) {
    const size_t end = result.Output.find('\n', start);
    expected += std::stoll(result.Output.substr(start, end - start));
    ++count;
    start = end + 1;
  }
  EXPECT_EQ(fList.TotalFileSize(), expected);
  EXPECT_EQ(fList.TotalFileCount(), count);
  EXPECT_EQ(fList.SelectedFileSize(), 0);
  EXPECT_EQ(fList.SelectedFileCount(), 0);
  int64_t selectedSize = 0;
  for (int i = 0; i < fList.ItemCount(); ++i) {
    const std::string path = fList.Item(i)->Path();
    // Selects 4096 and 0 bytes, so the selected size is 4096 while the count is 2: an empty file
    // counts too.
    if (path.ends_with("page.txt") || path.ends_with("empty.txt")) {
      fList.SetItemSelected(i, true);
      selectedSize += static_cast<int64_t>(fs::file_size(path));
    }
  }
  EXPECT_EQ(fList.SelectedFileSize(), selectedSize);
  EXPECT_EQ(fList.SelectedFileCount(), 2);
}

TEST_F(FileListTest, DropsOnTheBackgroundAreLinksAndCanBeSwitchedOff) {
  Touch(fRoot / "dragged.txt");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString((fRoot / "dragged.txt").string()))});
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "allowed" : "switched off");
    TSearchingTestFileList list;
    list.AllowDropToBackground = allowed;
    // The source offers copy and link alike, so the link action checked below is the list's own
    // choice. The list is empty, hence the position lies on its background.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(list.viewport(), &enter);
    EXPECT_EQ(enter.isAccepted(), allowed);
    // Each event carries its own accepted state and action, so the answer to the enter says
    // nothing about the move.
    QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(list.viewport(), &move);
    EXPECT_EQ(move.isAccepted(), allowed);
    if (allowed) {
      EXPECT_EQ(enter.dropAction(), Qt::LinkAction);
      EXPECT_EQ(move.dropAction(), Qt::LinkAction);
    }
    // The drag ends here: Qt keeps the widget that took the enter as the
    // drag's target until a leave or a drop, and would hand the next round's
    // move to this list after it is gone.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(list.viewport(), &leave);
  }
}

TEST_F(FileListTest, AThumbnailShowsTheIconFirstAndThenThePicture) {
  QImage picture(200, 100, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  const std::string file = (fRoot / "wide.png").string();
  ASSERT_TRUE(picture.save(QString::fromStdString(file)));
  // Placing the cache in the test's folder means that it starts empty and no earlier thumbnail is
  // found.
  TVellThumbnailExtractor::SetCacheFolder((fRoot / "cache").string());
  RegisterShellUiPixels();
  fList.SetThumbnails(true);
  TVellFileListItem* entry = fList.Add(file, false);
  ASSERT_NE(entry, nullptr);
  fList.InitializeItem(*entry);
  ASSERT_EQ(fList.ThumbnailImages().size(), 1u);
  EXPECT_EQ(entry->ImageIndex, 0);
  // A copy of the slot, so it still shows the first drawing after the picture has replaced it.
  const QImage first = fList.ThumbnailImages()[0];
  EXPECT_EQ(first.size(), QSize(fList.ThumbnailWidth(), fList.ThumbnailHeight()));
  // The probe is a point in the middle, two pixels above the lower edge. It must not be blue while
  // the icon is shown, and turns blue with the picture.
  EXPECT_NE(first.pixelColor(first.width() / 2, first.height() - 2), QColor(Qt::blue));
  // The picture arrives from the thumbnail pool through the event loop.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        // Fetched again at each poll, because the slot's content changes while the event loop
        // runs.
        const QImage& slot = fList.ThumbnailImages()[0];
        return slot.pixelColor(slot.width() / 2, slot.height() - 2) == QColor(Qt::blue);
      },
      60000));
  // These settings belong to the process and not to the list, so they are put back for the tests
  // that follow.
  TVellThumbnailExtractor::SetCacheFolder({});
  SetThumbnailMaker(nullptr);
  TVellSystemImageList::SetIconSource(nullptr);
}

/// The English comment of a type in the shared MIME database's own file
/// (/usr/share/mime/text/plain.xml); empty without one.
std::string MimeDatabaseComment(const std::string& pType) {
  // A missing file needs no check of its own: the text stays empty, the tag is not found and the
  // result is empty.
  std::ifstream in("/usr/share/mime/" + pType + ".xml");
  // The extra parentheses around the first argument keep the line from being read as the
  // declaration of a function.
  const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Translated comments carry an xml:lang attribute inside the tag, so the bare tag matches only
  // the untranslated one.
  const size_t start = xml.find("<comment>");
  if (start == std::string::npos)
    return {};
  const size_t from = start + std::string_view("<comment>").size();
  return xml.substr(from, xml.find("</comment>", from) - from);
}

TEST_F(FileListTest, TheColumnsAreNameFolderSizeTypeAndDateModified) {
  const fs::path file = fRoot / "folder" / "name.txt";
  Touch(file);
  fList.CreateColumns();
  using C = TShellColumns;
  const std::vector<TShellColumnId> expected{C::Name(), C::ParentFolder(), C::Size(),
                                             C::StorageType(), C::WriteTime()};
  ASSERT_EQ(fList.Columns().Count(), static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(fList.Columns()[static_cast<int>(i)].ShColumnId(), expected[i]) << i;
  // The type as the desktop names it ("plain text document"), not the
  // type's own name ("text/plain").
  const std::string comment = MimeDatabaseComment("text/plain");
  // The skip leaves the test here, after the columns themselves have been checked; only the type
  // text depends on the database.
  if (comment.empty())
    GTEST_SKIP() << "the shared MIME database (package shared-mime-info) is not installed";
  fList.Add(file.string(), false);
  fList.InitializeItem(*fList.Item(0));
  // A column's position and the index of its text in an entry are different numbers, so the second
  // is asked for and checked against the size before use.
  const int type = fList.Columns()[3].SubItemIndex();
  ASSERT_LT(type, static_cast<int>(fList.Item(0)->RawSubItems().size()));
  EXPECT_EQ(fList.Item(0)->RawSubItems()[type], comment);
}

TEST_F(FileListTest, TheColumnChoiceReadsTheDocumentsFolder) {
  const std::string documents = TShellSpecialFolders::FolderPath(TVellShellFolder::SF_PERSONAL);
  ASSERT_FALSE(documents.empty());
  // Starts from another special folder, so that the documents folder found below is the effect of
  // the column choice.
  fList.Vistrel().SetSpecialFolder(TVellShellFolder::SF_DESKTOP);
  fList.SetColumnVisibility(TShellColumns::Size(), false);
  // Folder() ends in a slash, so /docs is reported as /docs/; the root already is one and gets no
  // second.
  EXPECT_EQ(fList.Vistrel().Folder(), documents == "/" ? documents : documents + "/");
  EXPECT_FALSE(fList.IsColumnVisible(TShellColumns::Size()));
}

TEST_F(FileListTest, TheInFolderEntryOfTheHeaderMenuIsStickyAtItsPlace) {
  fList.CreateColumns();
  fList.CreateHeaderMenu();
  QMenu* menu = fList.GetHeaderMenu();
  TVellHeaderMenuItem* entry =
      TVellHeaderMenuItem::FindBySHColId(menu, TShellColumns::ParentFolder());
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->Sticky);
  // Index 1 is the second place in the menu, which the entry must also keep once the column is
  // hidden.
  EXPECT_EQ(menu->actions().indexOf(entry), 1);
  EXPECT_TRUE(entry->isChecked());
  // Hidden, the column keeps its entry (unchecked) at the same place.
  fList.SetColumnVisibility(TShellColumns::ParentFolder(), false);
  // The menu and the entry are looked up again, so the test does not rely on the old pointers
  // after the column has changed.
  menu = fList.GetHeaderMenu();
  entry = TVellHeaderMenuItem::FindBySHColId(menu, TShellColumns::ParentFolder());
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->Sticky);
  EXPECT_FALSE(entry->isChecked());
  EXPECT_EQ(menu->actions().indexOf(entry), 1);
}

TEST_F(FileListTest, InIconStylesInsertedEntriesStandInIndexOrder) {
  for (const char* name : {"b.txt", "c.txt", "a.txt"})
    Touch(fRoot / name);
  fList.Add((fRoot / "b.txt").string(), false);
  fList.Add((fRoot / "c.txt").string(), false);
  fList.CreateColumns();
  // The name sort is set on purpose before the change to icons: were it still applied, a.txt would
  // move to the front.
  fList.Sort(TShellColumns::Name(), 1);
  fList.SetViewStyle(TViewStyle::vsIcon);
  fList.BeginUpdate();
  // Index 1 puts a.txt between b.txt and c.txt, an order that neither sorting by name nor adding
  // at the end would give.
  fList.Add((fRoot / "a.txt").string(), false, 1);
  fList.EndUpdate();
  // Not sorted by name again: where it was inserted.
  EXPECT_EQ(EntryPaths(),
            (std::vector<std::string>{(fRoot / "b.txt").string(), (fRoot / "a.txt").string(),
                                      (fRoot / "c.txt").string()}));
}

TEST_F(FileListTest, AllowedDragEffectsTakeCopyModeBackToDefault) {
  fList.CopyMode = TVellDropEffect::deMove;
  // Move is not among the effects allowed here, so the CopyMode set above can no longer stand and
  // falls back to the default.
  fList.SetAllowedDragEffects({TVellDropEffect::deCopy, TVellDropEffect::deLink});
  EXPECT_EQ(fList.CopyMode, TVellDropEffect::deDefault);
  EXPECT_EQ(fList.DragEffectsOfSelection(), 0u) << "nothing selected";
}

TEST_F(FileListTest, ARenamedEntryIsLoadedAgain) {
  const fs::path before = fRoot / "before.txt";
  std::ofstream(before) << "1234";
  TVellFileListItem* entry = fList.Add(before.string(), false);
  ASSERT_NE(entry, nullptr);
  fList.InitializeItem(*entry);
  EXPECT_EQ(entry->FileSize(), 4);
  ASSERT_TRUE(entry->Initialized());
  // The file grows from 4 to 8 bytes after the entry has been loaded. A size kept from before the
  // rename would still be 4.
  std::ofstream(before, std::ios::app) << "5678";
  fList.RenameItem(*entry, "after.txt");
  EXPECT_EQ(entry->Path(), (fRoot / "after.txt").string());
  EXPECT_TRUE(entry->Caption().ends_with("after.txt")) << entry->Caption();
  // The picture index is back at -1, so the icon has to be determined again for the new name.
  EXPECT_EQ(entry->ImageIndex, -1);
  // Checked before FileSize is asked for, so it shows the state the rename itself left.
  EXPECT_FALSE(entry->Initialized());
  EXPECT_EQ(entry->FileSize(), 8) << "the size is read again";
}

TEST_F(FileListTest, ALinkedControlSelectsTheEntryOfItsFile) {
  for (const char* name : {"one.txt", "two.txt", "three.txt"})
    Touch(fRoot / name);
  for (const char* name : {"one.txt", "two.txt", "three.txt"})
    fList.Add((fRoot / name).string(), false);
  const TItemIdListPtr folder = TVellItemIdList::Parse(fRoot.string());
  // With exactly one entry selected, the selection may move to the file that the linked control
  // reports.
  fList.SetItemSelected(0, true);
  fList.NotifyFileChanged(folder, TVellItemIdList::Parse((fRoot / "two.txt").string()));
  EXPECT_EQ(fList.SelectedPaths(), std::vector<std::string>{(fRoot / "two.txt").string()});
  // A file the list does not hold changes nothing; neither does a
  // selection of several entries.
  fList.NotifyFileChanged(folder, TVellItemIdList::Parse((fRoot / "other.txt").string()));
  EXPECT_EQ(fList.SelectedPaths(), std::vector<std::string>{(fRoot / "two.txt").string()});
  // Index 2 is three.txt, which joins two.txt. The next notification names one.txt, an entry the
  // list does hold, so only the multiple selection can be the reason that nothing changes.
  fList.SetItemSelected(2, true);
  fList.NotifyFileChanged(folder, TVellItemIdList::Parse((fRoot / "one.txt").string()));
  EXPECT_EQ(fList.SelectedPaths().size(), 2u);
}

} // namespace
} // namespace norvane
