// The main window end to end, offscreen: a fresh NTFS image mounted
// read-write through ntfs-3g is the search location; a query typed into the
// search field starts, after the field's delay on the driven clock, the
// index search, and the result list then holds exactly what a brute-force
// filter selects from ntfs-3g's view of the mount (the same kind of filter
// as the driver's end-to-end test); the status bar counts them; a file
// made on the mount afterwards appears in the list, deletions and renames
// there reach it too, a file written again shows its new size, the rows
// below a renamed folder its new name, and a query on folder names follows
// renames and moves of folders. The open list of a walked folder follows
// its changes the same way. Also the command-line
// start (a folder, two patterns, "/START"), a hand-over past idle peers of
// the single-instance socket, the close box with the tray,
// the balloon's limit, the tray hint, and no-GUI mode.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "app/MainFormHotkey.h"
#include "app/ResultListPresenter.h"
#include "app/SearchBoxPresenter.h"
#include "app/SingleInstance.h"
#include "app/StartParameters.h"
#include "app/Startup.h"
#include "app/StatusBar.h"
#include "foundation/LocalUNCPaths.h"
#include "model/ModelServices.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "platform/Registry.h"
#include "search/MftSearch.h"
#include "search/SearchOptions.h"
#include "search/SearchServices.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/DriveListPanel.h"
#include "services/GlobalContainer.h"
#include "settings/GlobalOptionsCommon.h"
#include "settings/Options.h"
#include "sources/SourcesServices.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/ntfs/RootTestSupport.h"
#include "tests/support/PrivateConfigHome.h"
#include "tests/support/TestPaths.h"
#include "tests/ui/FakeUiClock.h"
#include "ui/QtDispatcher.h"
#include "ui/Style.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTest>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

int RunShell(const std::string& pCommand) {
  const int status = std::system(pCommand.c_str());
  return status == -1 ? -1 : WEXITSTATUS(status);
}

/// A fresh NTFS image mounted read-write through ntfs-3g, undone at the end.
class TWritableNtfsMount {
public:
  explicit TWritableNtfsMount(const std::string& pFolder) {
    fImage = pFolder + "/volume.img";
    fPoint = pFolder + "/mnt";
    fs::create_directory(fPoint);
    fMounted =
        RunShell("truncate -s 64M '" + fImage + "' && mkntfs -F -q -f '" + fImage +
                 "' >/dev/null 2>&1 && ntfs-3g '" + fImage + "' '" + fPoint + "' 2>/dev/null") == 0;
  }
  ~TWritableNtfsMount() {
    if (fMounted)
      // Lazily where the window's watch still holds it busy: no mount stays
      // behind a finished test.
      RunShell("fusermount -u '" + fPoint + "' 2>/dev/null || umount '" + fPoint +
               "' 2>/dev/null || umount -l '" + fPoint + "' 2>/dev/null");
  }
  bool Mounted() const { return fMounted; }
  const std::string& Point() const { return fPoint; }

private:
  std::string fImage, fPoint;
  bool fMounted = false;
};

// The brute-force filter: a plain predicate over ntfs-3g's view of the mount
// (names from readdir), as in the driver's end-to-end test.
std::string Lower(std::string pText) {
  for (char& c : pText)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return pText;
}

/// Every file below pRoot whose name holds pPart (without regard to case):
/// the window searches files, not folders, unless its filter says so; the
/// volume's system entries at its root are not the user's.
std::set<std::string> NameHasOverTheMount(const std::string& pRoot, const std::string& pPart) {
  std::set<std::string> matches;
  for (auto it = fs::recursive_directory_iterator(pRoot); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (it.depth() == 0 && (name.starts_with("$") || name == "System Volume Information")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && Lower(name).find(Lower(pPart)) != std::string::npos)
      matches.insert(it->path().string());
  }
  return matches;
}

/// Every file below pRoot with a folder below pRoot whose name holds pPart
/// (without regard to case): what "path:<pPart>" lists.
std::set<std::string> FolderNameHasOverTheMount(const std::string& pRoot,
                                                const std::string& pPart) {
  std::set<std::string> matches;
  for (const std::string& file : NameHasOverTheMount(pRoot, ""))
    for (const fs::path& folder : fs::relative(fs::path(file).parent_path(), pRoot))
      if (Lower(folder.string()).find(Lower(pPart)) != std::string::npos) {
        matches.insert(file);
        break;
      }
  return matches;
}

class MainWindowTest : public test::TMainWindowTest {
protected:
  /// The size the row of pPath shows; −1 when no row has that path.
  int64_t ListedSize(const std::string& pPath) {
    TVirtualStringTreeEx& tree = *fWindow->SearchResultList();
    for (TVirtualNode* node = tree.GetFirst(); node; node = tree.GetNext(node))
      if (auto item = fWindow->ResultListPresenter()->ItemOfNode(node))
        if (item->GetFullPath() == pPath)
          return item->GetSize();
    return -1;
  }

  bool SearchSettled() { return fSearch->IsSettled(); }

  /// Whether the status bar's count panel shows pCount files found
  /// ("3 files found (71 Bytes)").
  static bool FoundCountShown(TMainForm& pWindow, size_t pCount) {
    return pWindow.StatusBar()->PanelText(0).find(std::to_string(pCount) + " files found") !=
           std::string::npos;
  }
};

TEST_F(MainWindowTest, ATypedQueryListsExactlyTheMatchesOfTheImageAndFollowsItsChanges) {
  TWritableNtfsMount mount(fRoot);
  if (!mount.Mounted())
    GTEST_SKIP() << "no read-write ntfs-3g mount here (mkntfs, ntfs-3g or FUSE missing)";
  const fs::path tree = mount.Point();
  fs::create_directories(tree / "Reports" / "Old");
  fs::create_directories(tree / "Work" / "report drafts");
  for (const char* file :
       {"Reports/Quarterly Report.txt", "Reports/annual REPORT 2019.pdf", "Reports/Old/summary.doc",
        "Work/budget.xlsx", "Work/notes.md", "Work/report drafts/first.txt", "reporting.log"})
    std::ofstream(tree / file) << file;
  RunShell("sync");
  const std::string location = mount.Point() + "/";
  fOptions->SetSearchPaths({location});

  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  ASSERT_TRUE(window.isVisible());
  // The location is selected and its index fills from the image; the fill's
  // end runs the search that nothing was typed for yet, which is no start of
  // the field's.
  ASSERT_TRUE(DriveUntil([&] {
    return window.DriveListPresenter()->GetSearchPaths() == std::vector<std::string>{location};
  }));
  ASSERT_TRUE(WaitForTheLocationsFills())
      << "state " << static_cast<int>(fSearch->AsSearch()->GetSearchState());

  QWidget* edit = window.SearchComboBox()->EditField();
  edit->setFocus();
  QTest::keyClicks(edit, "report");
  EXPECT_EQ(window.SearchComboBox()->Text(), "report");
  const std::set<std::string> expected = NameHasOverTheMount(mount.Point(), "report");
  ASSERT_EQ(expected.size(), 3u) << "the fixture's own count";
  // Before the field's delay nothing was started; after it, the search runs
  // and ends with every match listed.
  const uint64_t startsBefore = fSearch->GetStartCount();
  fClock->Advance(499);
  QCoreApplication::processEvents();
  EXPECT_EQ(fSearch->GetStartCount(), startsBefore) << "started before the field's delay";
  ASSERT_TRUE(DriveUntil([&] {
    return SearchSettled() && ListedPaths().size() >= expected.size();
  })) << "listed "
      << ListedPaths().size() << " of " << expected.size() << ", settled " << SearchSettled()
      << ", starts " << fSearch->GetStartCount() << ", state "
      << static_cast<int>(fSearch->AsSearch()->GetSearchState());
  EXPECT_EQ(ListedPaths(), expected);
  // The status bar counts them.
  EXPECT_TRUE(DriveUntil([&] { return FoundCountShown(window, expected.size()); }))
      << window.StatusBar()->PanelText(0);

  // A file made on the mount afterwards is found by the running search's
  // index and shows in the list.
  std::ofstream(tree / "Work" / "new report.txt") << "new";
  const std::set<std::string> after = NameHasOverTheMount(mount.Point(), "report");
  ASSERT_EQ(after.size(), expected.size() + 1);
  EXPECT_TRUE(DriveUntil([&] { return SearchSettled() && ListedPaths() == after; }))
      << "listed " << ListedPaths().size() << " of " << after.size();
  EXPECT_TRUE(DriveUntil([&] { return FoundCountShown(window, after.size()); }))
      << window.StatusBar()->PanelText(0);

  // A deleted match leaves the list; renamed entries leave when they no
  // longer match, join when they now match, and a match renamed to another
  // match shows its new name.
  fs::remove(tree / "Reports" / "Quarterly Report.txt");
  fs::rename(tree / "reporting.log", tree / "logbook.log");
  fs::rename(tree / "Work" / "notes.md", tree / "Work" / "notes for the report.md");
  fs::rename(tree / "Work" / "budget.xlsx", tree / "Work" / "budget report.xlsx");
  fs::rename(tree / "Reports" / "Old" / "summary.doc",
             tree / "Reports" / "Old" / "summary report.doc");
  fs::rename(tree / "Reports" / "annual REPORT 2019.pdf",
             tree / "Reports" / "annual REPORT 2020.pdf");
  const std::set<std::string> changed = NameHasOverTheMount(mount.Point(), "report");
  ASSERT_EQ(changed.size(), after.size() + 1) << "the fixture's own count";
  ASSERT_EQ(changed.count(mount.Point() + "/Reports/annual REPORT 2020.pdf"), 1u);
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths() == changed; }))
      << "listed " << ListedPaths().size() << " of " << changed.size();
  EXPECT_TRUE(DriveUntil([&] { return FoundCountShown(window, changed.size()); }))
      << window.StatusBar()->PanelText(0);

  // A listed file written again: its row shows the new size.
  const fs::path grown = tree / "Work" / "new report.txt";
  std::ofstream(grown, std::ios::app) << std::string(5000, 'x');
  const int64_t grownSize = static_cast<int64_t>(fs::file_size(grown));
  EXPECT_TRUE(DriveUntil([&] { return ListedSize(grown.string()) == grownSize; }))
      << "shows " << ListedSize(grown.string()) << " bytes of " << grownSize;

  // A folder renamed: every row below it shows the folder's new name.
  fs::rename(tree / "Work", tree / "Job");
  const std::set<std::string> moved = NameHasOverTheMount(mount.Point(), "report");
  ASSERT_EQ(moved.size(), changed.size());
  ASSERT_EQ(moved.count(mount.Point() + "/Job/budget report.xlsx"), 1u);
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths() == moved; }))
      << "listed " << fmt::format("{}", fmt::join(ListedPaths(), ", "));

  // A query on the folders' names: renames and moves of folders make their
  // files come and go.
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(edit, "path:report");
  ASSERT_EQ(window.SearchComboBox()->Text(), "path:report");
  const std::set<std::string> inFolders = FolderNameHasOverTheMount(mount.Point(), "report");
  ASSERT_EQ(inFolders.size(), 3u) << "the fixture's own count";
  EXPECT_TRUE(DriveUntil([&] { return SearchSettled() && ListedPaths() == inFolders; }))
      << "listed " << fmt::format("{}", fmt::join(ListedPaths(), ", "));
  fs::rename(tree / "Job" / "report drafts", tree / "Job" / "drafts");
  fs::rename(tree / "Reports", tree / "Archive");
  fs::create_directories(tree / "Archive" / "reports of 2021");
  fs::rename(tree / "Archive" / "Old", tree / "Archive" / "reports of 2021" / "Old");
  const std::set<std::string> refolded = FolderNameHasOverTheMount(mount.Point(), "report");
  ASSERT_EQ(refolded, (std::set<std::string>{mount.Point() +
                                             "/Archive/reports of 2021/Old/summary report.doc"}));
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths() == refolded; }))
      << "listed " << fmt::format("{}", fmt::join(ListedPaths(), ", "));
  EXPECT_TRUE(DriveUntil([&] { return FoundCountShown(window, refolded.size()); }))
      << window.StatusBar()->PanelText(0);
  // (Whether the search ran again is not asked here: the location strip
  // follows the machine's mounts, and other programs mounting and
  // unmounting make it search again. The search tests show that the
  // follower alone keeps the list.)
}

// A walked folder's open list follows the disk as the README promises: a
// file made there joins it, a renamed one shows its new name (or leaves when
// it no longer matches, or joins when it now does), a moved one its new
// folder, a deleted one leaves, below a renamed folder the rows show its new
// name, and a folder deleted or moved in takes its files along or brings
// them; a file written again shows its new size; the status bar counts what
// is listed, and no new search was needed. Opened from a folder argument,
// and from a ticked location with a typed query, the list sorted by name
// and a row focused, as a person looks at it.
class MainWindowFollowTest : public MainWindowTest {
protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    fTree = fRoot + "/walked";
    fs::create_directories(fTree / "docs");
    for (const char* file :
         {"one report.txt", "two report.txt", "docs/three report.md", "other.txt"})
      std::ofstream(fTree / file) << file;
  }
  std::set<std::string> Matches() { return NameHasOverTheMount(fTree.string(), "report"); }

  /// Changes the tree step by step while the window lists its matches of
  /// "report", and checks the list after each.
  void ExpectTheListToFollowTheTree(TMainForm& pWindow) {
    ASSERT_TRUE(DriveUntil([&] {
      return fSearch->GetStartCount() > 0 && SearchSettled() && ListedPaths() == Matches();
    })) << ListedPaths().size()
        << " rows";
    const uint64_t starts = fSearch->GetStartCount();
    const fs::path& tree = fTree;
    struct TStep {
      const char* Name;
      std::function<void()> Change;
    };
    const TStep steps[] = {
        {"a new file", [&] { std::ofstream(tree / "docs" / "new report.txt") << "new"; }},
        {"a new folder with a file",
         [&] {
           fs::create_directories(tree / "fresh");
           std::ofstream(tree / "fresh" / "fresh report.txt") << "fresh";
         }},
        {"a rename to another match",
         [&] { fs::rename(tree / "one report.txt", tree / "first report.txt"); }},
        {"a rename to no match", [&] { fs::rename(tree / "two report.txt", tree / "two.txt"); }},
        {"a rename to a match", [&] { fs::rename(tree / "other.txt", tree / "other report.txt"); }},
        {"a move to another folder",
         [&] { fs::rename(tree / "docs" / "three report.md", tree / "three report.md"); }},
        {"a deletion", [&] { fs::remove(tree / "docs" / "new report.txt"); }},
        {"a folder renamed", [&] { fs::rename(tree / "fresh", tree / "renamed"); }},
        {"a folder deleted with its files", [&] { fs::remove_all(tree / "renamed"); }},
        {"a folder moved in",
         [&] {
           const fs::path outside = fRoot + "/outside";
           fs::create_directories(outside / "deep");
           std::ofstream(outside / "deep" / "outer report.txt") << "outer";
           fs::rename(outside, tree / "inside");
         }},
    };
    for (const TStep& step : steps) {
      SCOPED_TRACE(step.Name);
      step.Change();
      const std::set<std::string> expected = Matches();
      EXPECT_TRUE(DriveUntil([&] { return ListedPaths() == expected; }))
          << "listed " << fmt::format("{}", fmt::join(ListedPaths(), ", ")) << "; expected "
          << fmt::format("{}", fmt::join(expected, ", "));
      EXPECT_TRUE(DriveUntil([&] { return FoundCountShown(pWindow, expected.size()); }))
          << pWindow.StatusBar()->PanelText(0);
    }
    const fs::path grown = tree / "first report.txt";
    std::ofstream(grown, std::ios::app) << std::string(5000, 'x');
    const int64_t grownSize = static_cast<int64_t>(fs::file_size(grown));
    EXPECT_TRUE(DriveUntil([&] { return ListedSize(grown.string()) == grownSize; }))
        << "shows " << ListedSize(grown.string()) << " bytes of " << grownSize;
    EXPECT_EQ(fSearch->GetStartCount(), starts) << "followed without a new search";
  }

  fs::path fTree;
};

TEST_F(MainWindowFollowTest, TheListOfAFolderArgumentFollowsNewRenamedAndDeletedFiles) {
  TMainForm& window = MakeWindow();
  window.SearchComboBox()->SetText("report");
  window.HandleCommandLine("\"" + fTree.string() + "\"");
  ExpectTheListToFollowTheTree(window);
}

TEST_F(MainWindowFollowTest, TheSortedListOfATickedFolderFollowsNewRenamedAndDeletedFiles) {
  fOptions->SetSearchPaths({fTree.string() + "/"});
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  QWidget* edit = window.SearchComboBox()->EditField();
  edit->setFocus();
  QTest::keyClicks(edit, "report");
  ASSERT_TRUE(DriveUntil([&] { return SearchSettled() && ListedPaths() == Matches(); }));
  TVirtualStringTreeEx& list = *window.SearchResultList();
  list.Header().SetSortColumn(0);
  list.SetFocusedNode(list.GetFirst());
  list.SetSelected(list.GetFirst(), true);
  ExpectTheListToFollowTheTree(window);
}

// A folder argument becomes the one location and is searched with the
// field's text; "/DEBUGLOG PATH" before it puts the debug log in PATH, which
// is no location and no search text.
TEST_F(MainWindowTest, AFolderArgumentSelectsThatLocationAndSearches) {
  const std::string logs = fRoot + "/logs";
  fs::create_directories(logs);
  for (const std::string& before : {std::string(), "/DEBUGLOG \"" + logs + "\" "}) {
    SCOPED_TRACE(before);
    const std::string folder = fRoot + (before.empty() ? "/My Folder" : "/Other Folder");
    fs::create_directories(folder);
    std::ofstream(folder + "/a.txt") << "a";
    TMainForm& window = MakeWindow();
    window.SearchComboBox()->SetText("a.txt");
    const uint64_t startsBefore = fSearch->GetStartCount();
    window.HandleCommandLine(before + "\"" + folder + "\"");
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(DriveUntil([&] {
      return window.DriveListPresenter()->GetSearchPaths() ==
             std::vector<std::string>{folder + "/"};
    })) << fmt::format("{}", fmt::join(window.DriveListPresenter()->GetSearchPaths(), "|"));
    // The field keeps its text; the search starts 500 ms later over the folder.
    EXPECT_EQ(window.SearchComboBox()->Text(), "a.txt");
    ASSERT_TRUE(
        DriveUntil([&] { return fSearch->GetStartCount() > startsBefore && SearchSettled(); }));
    EXPECT_TRUE(
        DriveUntil([&] { return ListedPaths() == std::set<std::string>{folder + "/a.txt"}; }));
  }
}

// A folder and a search text on the command line: the folder is the
// location, the text stands in the field and is searched there.
TEST_F(MainWindowTest, AFolderAndASearchTextArgumentSearchTheTextInTheFolder) {
  const std::string folder = fRoot + "/My Folder";
  fs::create_directories(folder + "/sub");
  for (const char* name : {"a.txt", "sub/b.txt", "c.doc"})
    std::ofstream(folder + "/" + name) << "x";
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("\"" + folder + "\" .txt");
  EXPECT_TRUE(DriveUntil([&] {
    return window.DriveListPresenter()->GetSearchPaths() == std::vector<std::string>{folder + "/"};
  }));
  EXPECT_EQ(window.SearchComboBox()->Text(), ".txt");
  const std::set<std::string> expected{folder + "/a.txt", folder + "/sub/b.txt"};
  EXPECT_TRUE(DriveUntil([&] {
    return fSearch->GetStartCount() > 0 && SearchSettled() && ListedPaths() == expected;
  })) << ListedPaths().size()
      << " listed";
  EXPECT_EQ(window.SearchComboBox()->Text(), ".txt");
}

// An NTFS image on the command line, with "vdisk:" or as a plain file, is a
// search location like a folder: it replaces the locations selected before
// and is searched; its path is no search text.
TEST_F(MainWindowTest, AnImageArgumentBecomesTheOnlyLocationAndIsSearched) {
  const std::string image = root_test::UnpackTestImage("small-1k", fRoot);
  ASSERT_FALSE(image.empty());
  // What the image holds by the description it was made from (an
  // independent view): its files named "readme".
  std::set<std::string> expected;
  {
    const std::string tree = fRoot + "/tree.txt";
    ASSERT_EQ(RunShell(test::SourceDir() + "/tools/make-ntfs-image --print-tree " +
                       test::TestDataDir() + "/small-1k.ntfs.txt > \"" + tree + "\""),
              0);
    std::ifstream listing(tree);
    for (std::string line; std::getline(listing, line);) {
      const size_t tab = line.find('\t', 2);
      const std::string path = line.substr(2, tab - 2);
      if (line.starts_with("f\t") &&
          Lower(fs::path(path).filename().string()).find("readme") != std::string::npos)
        expected.insert("vdisk:" + image + path);
    }
  }
  ASSERT_EQ(expected.size(), 2u) << "the fixture's own count";
  // A location selected before, with a match of its own.
  const std::string before = fRoot + "/before/";
  fs::create_directories(before);
  std::ofstream(before + "readme.txt") << "x";
  fOptions->SetSearchPaths({before});
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  ASSERT_TRUE(DriveUntil([&] {
    return window.DriveListPresenter()->GetSearchPaths() == std::vector<std::string>{before};
  }));
  window.SearchComboBox()->SetText("readme");

  const std::string location = "vdisk:" + image + "/";
  for (const std::string& argument : {"vdisk:" + image, image}) {
    SCOPED_TRACE(argument);
    const uint64_t starts = fSearch->GetStartCount();
    window.HandleCommandLine("\"" + argument + "\"");
    EXPECT_TRUE(DriveUntil([&] {
      return window.DriveListPresenter()->GetSearchPaths() == std::vector<std::string>{location};
    })) << fmt::format("{}", fmt::join(window.DriveListPresenter()->GetSearchPaths(), "|"));
    EXPECT_EQ(window.SearchComboBox()->Text(), "readme") << "the path became search text";
    ASSERT_TRUE(DriveUntil([&] { return fSearch->GetStartCount() > starts && SearchSettled(); }));
    EXPECT_TRUE(DriveUntil([&] { return ListedPaths() == expected; }))
        << fmt::format("{}", fmt::join(ListedPaths(), "|"));
  }
}

// A folder argument that does not exist is searched for by name in its
// parent, as a file would be; the bar, the parent's tip and the log say so.
TEST_F(MainWindowTest, AFolderArgumentThatDoesNotExistSaysSo) {
  const std::string parent = fRoot + "/Projects";
  fs::create_directories(parent);
  const std::string missing = parent + "/Archive 2019";
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("\"" + missing + "\"");
  ASSERT_TRUE(DriveUntil([&] {
    return window.DriveListPresenter()->GetSearchPaths() == std::vector<std::string>{parent + "/"};
  }));
  ASSERT_TRUE(DriveUntil([&] { return fSearch->GetStartCount() > 0 && SearchSettled(); }));
  std::string notice;
  // Shown once the bar names no scan of the folder any more.
  EXPECT_TRUE(DriveUntil([&] {
    notice = window.StatusBar()->PanelText(TVellBaseSearchStatusPresenter::kStatusTextPanel);
    return notice.find(missing + " does not exist") != std::string::npos;
  })) << notice;
  EXPECT_NE(notice.find("Check the path"), std::string::npos) << notice;
  TPathLabelEx* label = window.DriveListPresenter()->Panel().LabelOf(parent + "/");
  ASSERT_NE(label, nullptr);
  EXPECT_NE(label->toolTip().toStdString().find("does not exist"), std::string::npos)
      << label->toolTip().toStdString();
}

// A start with a folder searches that folder alone: the locations stored as
// checked and pinned ("/" on a first start, or a large folder that holds the
// given one) get no root and are not walked, and the folder's search ends
// with its exact count.
TEST_F(MainWindowTest, AFolderArgumentFillsOnlyThatFolderAndCountsItExactly) {
  const std::string big = fRoot + "/big", folder = big + "/My Folder";
  std::set<std::string> expected;
  for (int i = 0; i < 340; ++i) {
    const std::string sub = folder + "/d" + std::to_string(i % 7);
    fs::create_directories(sub);
    const std::string file = sub + "/n" + std::to_string(i) + ".txt";
    std::ofstream(file) << "x";
    expected.insert(file);
  }
  // Beside the folder, a tree many times its size.
  for (int i = 0; i < 40; ++i) {
    const std::string sub = big + "/other" + std::to_string(i);
    fs::create_directories(sub);
    for (int j = 0; j < 100; ++j)
      std::ofstream(sub + "/n" + std::to_string(j) + ".txt") << "x";
  }
  struct TCase {
    const char* Name;
    std::vector<std::string> Stored; // checked and pinned before the start
  };
  const TCase cases[] = {{"a large folder above it", {big + "/"}},
                         {"the default \"/\"", {}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fOptions->SetSearchPaths(c.Stored.empty() ? std::vector<std::string>{"/"} : c.Stored);
    fOptions->SetPinnedPaths(c.Stored);
    TMainForm& window = MakeWindow();
    window.SearchComboBox()->SetText(".txt");
    window.HandleCommandLine("\"" + folder + "\"");
    ASSERT_TRUE(DriveUntil([&] {
      return fSearch->GetStartCount() > 0 && SearchSettled() && ListedPaths() == expected;
    })) << ListedPaths().size() << " rows";
    EXPECT_TRUE(DriveUntil([&] { return FoundCountShown(window, expected.size()); }))
        << window.StatusBar()->PanelText(0);
    EXPECT_EQ(TMftRoots::Instance()->GetStringRepresentation(),
              std::vector<std::string>{folder + "/"});
    fWindow->Dispose();
    fWindow.reset();
    fSearch->Discard();
    ASSERT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
    TMftRoots::FreeInstance();
  }
}

// Searches while a large location is walked and other locations come and
// go: no run's rows reach a later run's list, no root is registered twice,
// and the last search lists every match once, with its exact count.
TEST_F(MainWindowTest, SearchesWhileALargeRootWalksAndOthersComeAndGoEndExact) {
  const std::string big = fRoot + "/big";
  for (int i = 0; i < 60; ++i) {
    const std::string sub = big + "/d" + std::to_string(i);
    fs::create_directories(sub);
    for (int j = 0; j < 100; ++j)
      std::ofstream(sub + "/n" + std::to_string(j) + ".txt") << "x";
  }
  std::vector<std::string> small;
  for (const char* name : {"a", "b", "c"}) {
    const std::string folder = big + "/" + name;
    fs::create_directories(folder + "/sub");
    for (int j = 0; j < 20; ++j)
      std::ofstream(folder + "/sub/n" + std::to_string(j) + ".txt") << "x";
    small.push_back(folder);
  }
  // Links to folders inside the large one, and a loop: a walk lists what
  // lies below a folder once, as find does, and never through a link.
  fs::create_directory_symlink(small[1], big + "/d0/link-to-b");
  fs::create_directory_symlink(big, big + "/d1/loop");
  fOptions->SetSearchPaths({big + "/", "-" + small[0] + "/", "-" + small[1] + "/",
                            "-" + small[2] + "/"});
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  TVellDriveList& list = window.DriveListPresenter()->Panel().DriveList();
  const char* queries[] = {"n1", ".txt", "n2", "n", "n3.txt"};
  for (int round = 0; round < 25; ++round) {
    // The large folder itself, or one of the folders inside it.
    const std::string& folder =
        round % 4 == 3 ? big : small[static_cast<size_t>(round) % small.size()];
    ASSERT_TRUE(list.Find(folder)) << folder;
    list.SetChecked(folder, !list.Find(folder)->Checked());
    window.SearchComboBox()->SetText(queries[round % 5]);
    QTest::keyClick(window.SearchComboBox()->EditField(), Qt::Key_Return);
    for (int step = 0; step < round % 4; ++step) {
      fClock->Advance(100);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }
  // The end: the large folder and one inside it.
  list.SetChecked(big, true);
  for (const std::string& folder : small)
    list.SetChecked(folder, folder == small[0]);
  window.SearchComboBox()->SetText(".txt");
  QTest::keyClick(window.SearchComboBox()->EditField(), Qt::Key_Return);
  std::set<std::string> expected;
  for (const std::string& folder : {big})
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file())
        expected.insert(entry.path().string());
  auto rows = [&] {
    size_t count = 0;
    for (TVirtualNode* node = window.SearchResultList()->GetFirst(); node;
         node = window.SearchResultList()->GetNext(node))
      ++count;
    return count;
  };
  EXPECT_TRUE(DriveUntil([&] {
    return SearchSettled() && ListedPaths() == expected && rows() == expected.size() &&
           FoundCountShown(window, expected.size());
  })) << rows() << " rows, " << ListedPaths().size() << " paths, " << expected.size()
      << " expected; " << window.StatusBar()->PanelText(0);
  // One root per location searched, none twice.
  std::vector<std::string> roots = TMftRoots::Instance()->GetStringRepresentation();
  std::sort(roots.begin(), roots.end());
  EXPECT_EQ(std::adjacent_find(roots.begin(), roots.end()), roots.end())
      << fmt::format("{}", fmt::join(roots, "|"));
}

TEST_F(MainWindowTest, TwoPatternsAreSearchedJoinedByOrAndStartOnlySearchesNothing) {
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("*.pdf *.docx");
  EXPECT_EQ(window.SearchComboBox()->Text(), "*.pdf OR *.docx");
  EXPECT_TRUE(window.SearchBoxPresenter()->IsStartPending());
  EXPECT_TRUE(window.DriveListPresenter()->GetSearchPaths().empty()) << "the folders stay";

  // "/START" with a folder only shows the window.
  window.SearchBoxPresenter()->ResetSearch();
  window.SearchComboBox()->SetText("kept");
  ASSERT_TRUE(DriveUntil([&] { return !window.SearchBoxPresenter()->IsStartPending(); }));
  const uint64_t starts = fSearch->GetStartCount();
  window.HandleCommandLine("/START \"" + fRoot + "\"");
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.SearchComboBox()->Text(), "kept");
  EXPECT_FALSE(window.SearchBoxPresenter()->IsStartPending());
  fClock->Advance(2000);
  QCoreApplication::processEvents();
  EXPECT_EQ(fSearch->GetStartCount(), starts);
  EXPECT_TRUE(window.DriveListPresenter()->GetSearchPaths().empty());

  // A hand-over from a later start is applied the same way.
  window.WMCopyData("*.odt");
  EXPECT_EQ(window.SearchComboBox()->Text(), "*.odt");
  EXPECT_EQ(TGlobalOptions::GetStoredCommandLine(), "*.odt");
}

// Connections of the same user that never send anything (five of them once
// held a hand-over up for ten seconds) must not keep a later start's command
// line from the window: they are read away from the GUI thread.
TEST_F(MainWindowTest, IdleConnectionsToTheInstanceDoNotHoldUpAHandOver) {
  const std::string folder = fRoot + "/instance";
  TOneInstance first("Norvane", folder);
  // The idle peers stay until the end of the test, however long it takes.
  first.ReadTimeoutMs = 4 * cWaitMs;
  ASSERT_FALSE(first.Loaded());
  ASSERT_TRUE(first.LockCreated());
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  window.AttachSingleInstance(first);

  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, first.SocketPath().data(), first.SocketPath().size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    idle.push_back(fd);
  }
  // The later start queues behind them; the idle peers leave once it has
  // its answer (or has given up).
  bool handedOver = false;
  std::thread second([&] {
    handedOver = TOneInstance("Norvane", folder).HandOver("*.pdf", cWaitMs);
    for (int fd : idle)
      ::close(fd);
  });
  EXPECT_TRUE(DriveUntil([&] { return window.SearchComboBox()->Text() == "*.pdf"; }))
      << window.SearchComboBox()->Text();
  second.join();
  EXPECT_TRUE(handedOver) << "the later start got no receipt";
  EXPECT_EQ(TGlobalOptions::GetStoredCommandLine(), "*.pdf");
}

TEST_F(MainWindowTest, TheCloseBoxHidesToTheTrayUnlessNoTrayAndTheBalloonShowsTenTimesAtMost) {
  fOptions->SetRunAsTrayIcon(true);
  fOptions->SetEnableNotifications(true);
  fOptions->SetBalloonTipCount(8);
  TMainForm& window = MakeWindow();
  bool closed = false;
  window.OnClosed = [&] { closed = true; };
  window.HandleCommandLine("");
  ASSERT_TRUE(window.isVisible());
  window.close();
  EXPECT_FALSE(window.isVisible()) << "hidden to the tray";
  EXPECT_FALSE(closed);
  EXPECT_EQ(fOptions->GetBalloonTipCount(), 9);
  for (int i = 0; i < 3; ++i) {
    window.RestoreMainWindow();
    EXPECT_TRUE(window.isVisible());
    window.HandleSysCommand(cSysCommandClose);
  }
  EXPECT_EQ(fOptions->GetBalloonTipCount(), 10) << "the eleventh hide shows no balloon";
  EXPECT_EQ(window.BalloonsShown(), 2);
  EXPECT_FALSE(closed);
  // With notifications off the counter stays.
  fOptions->SetEnableNotifications(false);
  fOptions->SetBalloonTipCount(0);
  window.RestoreMainWindow();
  window.close();
  EXPECT_EQ(fOptions->GetBalloonTipCount(), 0);

  // "/NOTRAY": the close box closes the program.
  TGlobalOptions::SetCommandLine("/NOTRAY");
  window.RestoreMainWindow();
  window.close();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(window.TrayIcon()->isVisible());
}

TEST_F(MainWindowTest, TheTrayMenuSaysWhetherItShowsOrHidesTheWindow) {
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  auto* menu = window.findChild<QMenu*>("TrayIconPopupMenu");
  ASSERT_NE(menu, nullptr);
  auto* item = menu->findChild<QAction*>("TrayIconShowHideAction");
  if (!item)
    for (QAction* action : menu->actions())
      if (action->objectName() == QLatin1String("TrayIconShowHideAction"))
        item = action;
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(window.isVisible());
  QMetaObject::invokeMethod(menu, "aboutToShow");
  EXPECT_EQ(item->text().toStdString(), "Hide Norvane");
  item->trigger();
  EXPECT_FALSE(window.isVisible() && !window.isMinimized());
  QMetaObject::invokeMethod(menu, "aboutToShow");
  EXPECT_EQ(item->text().toStdString(), "Show Norvane");
  item->trigger();
  EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, TheExitCommandClosesAlsoInTrayMode) {
  fOptions->SetRunAsTrayIcon(true);
  TMainForm& window = MakeWindow();
  bool closed = false;
  window.OnClosed = [&] { closed = true; };
  window.HandleCommandLine("");
  window.CloseMainWindow();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindowTest, TheTrayHintNamesTheHotkeyOrHasOneLine) {
  struct TCase {
    uint16_t Shortcut;
    QString Hint;
    QString Balloon;
  };
  const std::vector<TCase> cases{
      {0x4055, "Norvane - Click to open\nor use (Ctrl+U)",
       "Norvane has been minimized to the tray.\nUse hotkey (Ctrl+U) to bring it back to front."},
      {0, "Norvane - Click to open",
       "Norvane has been minimized to the tray.\nClick on the tray icon to bring it back to "
       "front."},
  };
  TMainForm& window = MakeWindow();
  for (const TCase& test : cases) {
    fOptions->SetActivateShortcut(test.Shortcut);
    window.UpdateTrayIcon();
    EXPECT_EQ(window.TrayHint(), test.Hint);
    EXPECT_EQ(window.BalloonText(), test.Balloon);
  }
  EXPECT_EQ(ShortCutToText(0x6055), "Ctrl+Shift+U");
  EXPECT_EQ(ShortCutModifierMask(0x6055), 4 | 1);
  EXPECT_EQ(ShortCutKeySym(0x6055), static_cast<uint32_t>('u'));
  EXPECT_EQ(ShortCutKeySym(0x8070), 0xFFBEu) << "Alt+F1";
  // Offscreen there is no X11 to grab keys on: the hotkey is unavailable.
  EXPECT_FALSE(TMainForm::HotkeyAvailable());
  EXPECT_FALSE(window.HotkeyRegistered());
}

TEST_F(MainWindowTest, NoGuiModeNeverShowsTheWindow) {
  fOptions->SetNoGUIMode(true);
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("/MAXIMIZED");
  window.HandleCommandLine("");
  window.RestoreMainWindow();
  window.WMCopyData("*.pdf");
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(window.TrayIcon()->isVisible());
  EXPECT_EQ(window.SearchComboBox()->Text(), "*.pdf") << "the patterns still apply";
  fOptions->SetNoGUIMode(false);
}

TEST_F(MainWindowTest, ThePreviewPaneWidthIsKeptAt96DotsPerInch) {
  SetLogicalDpiForTesting(192);
  {
    TMainForm& window = MakeWindow();
    window.HandleCommandLine("");
    auto* splitter = window.findChild<QSplitter*>("RightSplitter");
    ASSERT_NE(splitter, nullptr);
    splitter->setSizes({splitter->width() - 600, 600});
    window.CloseMainWindow();
    EXPECT_EQ(fOptions->ReadInteger("MainFormPreviewPaneWidth", 0), 300);
    window.Dispose();
    fWindow.reset();
  }
  SetLogicalDpiForTesting(96);
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  EXPECT_EQ(window.PreviewPane()->width(), 300);
  SetLogicalDpiForTesting(0);
}

TEST_F(MainWindowTest, AtItsFirstSizeTheNameColumnIsTheWidestAndTheColumnsFillTheList) {
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  ASSERT_TRUE(window.PreviewPane()->isVisible()) << "the preview takes its room by default";
  // The size a first start opens with (the offscreen screen is smaller).
  window.resize(ScaleToControlDpi(&window, 1100), ScaleToControlDpi(&window, 720));
  ASSERT_TRUE(DriveUntil([&] { return window.width() == ScaleToControlDpi(&window, 1100); }));
  QCoreApplication::processEvents();
  TVirtualStringTreeEx& list = *window.SearchResultList();
  const TVirtualTreeColumns& columns = list.Header().Columns();
  ASSERT_EQ(columns.Count(), 4);
  ASSERT_EQ(columns[0].Text(), "Name");
  ASSERT_EQ(columns[1].Text(), "Folder Path");
  // Names are what a user reads first: wider than the folder path, and room
  // for some thirty characters of the program's type.
  EXPECT_GT(columns[0].Width(), columns[1].Width());
  EXPECT_GE(columns[0].Width(), QFontMetrics(list.font()).horizontalAdvance(QString(30, 'n')));
  // Together they fill the list: no empty band, no horizontal bar.
  EXPECT_EQ(columns.TotalWidth(), list.viewport()->width());
}

TEST_F(MainWindowTest, F3MovesTheFocusBetweenFieldAndListAndEscapeStops) {
  const std::string folder = fRoot + "/data";
  fs::create_directories(folder);
  std::ofstream(folder + "/one.txt") << "1";
  std::ofstream(folder + "/two.txt") << "2";
  fOptions->SetSearchPaths({folder + "/"});
  TMainForm& window = MakeWindow();
  window.HandleCommandLine("");
  QApplication::setActiveWindow(&window);
  // F3 with an empty list does nothing.
  window.SearchComboBox()->SetEditFocus();
  QTest::keyClick(window.SearchComboBox()->EditField(), Qt::Key_F3);
  EXPECT_TRUE(window.SearchFieldHasFocus());
  window.SearchComboBox()->SetText("txt");
  QTest::keyClick(window.SearchComboBox()->EditField(), Qt::Key_Return);
  ASSERT_TRUE(DriveUntil([&] { return SearchSettled() && ListedPaths().size() == 2; }));
  QTest::keyClick(window.SearchComboBox()->EditField(), Qt::Key_F3);
  EXPECT_FALSE(window.SearchFieldHasFocus());
  EXPECT_EQ(window.SearchResultList()->SelectedCount(), 1u) << "the first row is selected";
  QTest::keyClick(window.SearchResultList(), Qt::Key_F3);
  EXPECT_TRUE(window.SearchFieldHasFocus());
}

} // namespace
} // namespace norvane
