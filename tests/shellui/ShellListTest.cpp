// The shell folder list against the system's own tools: its rows equal
// `find DIR -maxdepth 1 -mindepth 1`, its sizes and dates equal `stat`, it
// follows changes on disk row by row, leaves a folder that goes without
// hanging, keeps selections by exact path, makes "New" files without ever
// overwriting one, and refuses names that would move an entry elsewhere.
#include "shellui/ShellList.h"

#include "shell/ShellChangeNotifier.h"
#include "shellui/FileOperation.h"
#include "tests/shellui/TestShellList.h"
#include "tests/support/ShellCommands.h"
#include "ui/Clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace norvane;
namespace fs = std::filesystem;

namespace {

// Compares the list control with independent evidence: a test builds a real temporary folder,
// drives the list and checks its rows against find, stat or sha256sum run through a shell. Changes
// reach the list in two ways. Some tests wait with qWaitFor for the real change notifier, bounded
// by this time in milliseconds; others queue events with HandleChange and apply them at once with
// ApplyPendingChanges. ShellListNew adds a templates folder, named through the environment, for
// the tests of new files.
constexpr int cListHangBound = 60000; // only a hang waits this long

using test::ShellQuote;

// Returns what the command writes to standard output, or an empty string if no pipe opens. The
// text goes through a shell, so paths in it have to pass ShellQuote first; the exit status is not
// looked at.
std::string RunListCommand(const std::string& pCommand) {
  std::string output;
  if (FILE* pipe = ::popen(pCommand.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    size_t got = 0;
    // Appends by count and not as a C string, so the zero bytes of `find -print0` survive.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
      output.append(buffer.data(), got);
    ::pclose(pipe);
  }
  return output;
}

// A separator at the end adds no empty line: "a\nb\n" gives "a" and "b", since start is then 4,
// the size of the text. Empty fields in between are kept, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& pText, char pSeparator = '\n') {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < pText.size()) {
    const size_t end = pText.find(pSeparator, start);
    lines.push_back(pText.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return lines;
}

// The reference for the rows: direct children only, without the folder itself, dot files included.
// Names are separated by zero bytes because a file name may contain a line break.
std::vector<std::string> FindList(const std::string& pFolder) {
  std::vector<std::string> paths =
      Lines(RunListCommand("find " + ShellQuote(pFolder) + " -maxdepth 1 -mindepth 1 -print0"), '\0');
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Sorts its own copy, for comparisons where the order of the rows does not matter. Tests of the
// order compare ItemPaths() directly.
std::vector<std::string> SortedListPaths(std::vector<std::string> pPaths) {
  std::sort(pPaths.begin(), pPaths.end());
  return pPaths;
}

// Keeps only the 64 hex digits; sha256sum prints the file name after them, which would make equal
// files at two paths differ.
std::string Sha256(const std::string& pPath) {
  return RunListCommand("sha256sum " + ShellQuote(pPath)).substr(0, 64);
}

// Replaces what the file held. The temporary stream is destroyed at the end of the statement, so
// the content is written out before the caller goes on.
void Write(const std::string& pPath, const std::string& pContent) {
  std::ofstream(pPath, std::ios::binary) << pContent;
}

// Base of all the tests here: an empty folder and a list that has not been sent to it yet, so each
// test can fill the folder before SetPath reads it.
class ShellList : public testing::Test {
protected:
  void SetUp() override {
    // find lists dot files too, so rows and reference can be equal only when the list shows them
    // as well.
    fList.SetShowHidden(true);
    fList.resize(600, 400);
  }
  // Joins without checking, so the result can also name an entry that does not exist yet or is
  // already gone.
  std::string In(const std::string& pName) const { return fFolder.Path() + "/" + pName; }
  test::TTempFolder fFolder;
  TVellShellList fList;
};

} // namespace

TEST_F(ShellList, RowsEqualFindAndSizesAndDatesEqualStat) {
  fFolder.File("A", 10);
  fFolder.File("a", 2000);
  fFolder.File(".hidden", 1);
  fFolder.File("with blank.txt", 4097);
  fs::create_directory(In("sub"));
  fs::create_symlink("A", In("link"));
  // The target never exists; the link still has to get a row, which works only if entries are read
  // without following links.
  fs::create_symlink("missing", In("dangling"));
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));

  EXPECT_EQ(SortedListPaths(fList.ItemPaths()), FindList(fFolder.Path()));
  for (const std::string& path : FindList(fFolder.Path())) {
    SCOPED_TRACE(path);
    const TVellShellFolderEntry* entry = fList.EntryOf(fList.NodeOfPath(path));
    ASSERT_NE(entry, nullptr);
    // stat without -L looks at the link itself, as the list does.
    const std::vector<std::string> fields = Lines(RunListCommand("stat -c '%s\n%Y\n%F' " + ShellQuote(path)));
    // The format prints size, time in seconds and kind on a line each; fewer fields mean that stat
    // failed.
    ASSERT_EQ(fields.size(), 3u);
    // For a link this is the length of its target text: 1 for "A" and 7 for "missing".
    EXPECT_EQ(std::to_string(entry->Size), fields[0]);
    // stat gives whole seconds, so the nanoseconds are divided down and the fraction is dropped.
    EXPECT_EQ(std::to_string(entry->ModifiedNs / 1000000000), fields[1]);
    EXPECT_EQ(entry->IsLink, fields[2] == "symbolic link");
  }
  // Folders first; then by name, "A" and "a" two rows.
  EXPECT_EQ(fList.ItemPaths().front(), In("sub"));
  // Sizes are rounded up to whole KB: 4097 bytes is one more than 4 * 1024, hence 5.
  EXPECT_EQ(fList.CellText(fList.NodeOfPath(In("with blank.txt")), TVellShellList::cColumnSize),
            "5 KB");
  EXPECT_EQ(fList.CellText(fList.NodeOfPath(In("sub")), TVellShellList::cColumnType), "Folder");

  // Without hidden entries the dot file goes, nothing else.
  fList.SetShowHidden(false);
  EXPECT_EQ(fList.NodeOfPath(In(".hidden")), nullptr);
  // find still counts the dot file: seven entries on disk, six rows.
  EXPECT_EQ(fList.ItemCount(), FindList(fFolder.Path()).size() - 1);
}

TEST_F(ShellList, AnUnreadableFolderIsRefusedAndTheListStays) {
  fFolder.File("kept", 1);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  std::string error;
  EXPECT_FALSE(fList.SetPath(In("no such folder"), &error));
  // The message has to name the path that was refused.
  EXPECT_NE(error.find("no such folder"), std::string::npos);
  EXPECT_FALSE(fList.SetPath("relative/path", &error));
  // Neither refusal may leave the list half moved: the path and the rows are still those of the
  // first folder.
  EXPECT_EQ(fList.Path(), fFolder.Path());
  EXPECT_NE(fList.NodeOfPath(In("kept")), nullptr);
}

TEST_F(ShellList, ChangesOnDiskUpdateRowsWithoutAFullReload) {
  fFolder.File("first", 1);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  // The folder must be watched before the first change below, or that change would go unnoticed
  // and the wait would run to its bound.
  ASSERT_EQ(fList.ChangeNotifier().Directories(), std::vector<std::string>{fFolder.Path()});
  // Taken after the first fill and compared at the end; if it is unchanged, every update in
  // between was made without reading the folder anew.
  const int fills = fList.FullRefreshCount();
  const auto matchesFind = [&] { return SortedListPaths(fList.ItemPaths()) == FindList(fFolder.Path()); };

  fFolder.File("made", 5);
  // qWaitFor runs the event loop, which lets the notifier's events reach the list.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList.NodeOfPath(In("made")) != nullptr; }, cListHangBound));
  EXPECT_TRUE(matchesFind());

  fs::rename(In("made"), In("renamed"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList.NodeOfPath(In("renamed")) != nullptr; }, cListHangBound));
  // Old and new name belong to one change, so the old row must be gone as soon as the new one is
  // there.
  EXPECT_EQ(fList.NodeOfPath(In("made")), nullptr);
  EXPECT_TRUE(matchesFind());

  // A change of size shows the new size.
  Write(In("renamed"), std::string(3000, 'y'));
  // Waits for the size and not for the row, which exists already. Rewriting truncates the file
  // first, so a smaller size may be seen on the way.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return fList.EntryOf(fList.NodeOfPath(In("renamed")))->Size == 3000; }, cListHangBound));

  fs::create_directory(In("folder"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList.NodeOfPath(In("folder")) != nullptr; }, cListHangBound));
  EXPECT_TRUE(fList.EntryOf(fList.NodeOfPath(In("folder")))->IsFolder);

  fs::remove(In("first"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList.NodeOfPath(In("first")) == nullptr; }, cListHangBound));
  EXPECT_TRUE(matchesFind());

  // A rename out of the folder removes the row; one into it adds one.
  test::TTempFolder other;
  // A rename cannot cross file systems, so this needs both temporary folders on the same one.
  fs::rename(In("renamed"), other.Path() + "/away");
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList.NodeOfPath(In("renamed")) == nullptr; }, cListHangBound));
  fs::rename(other.Path() + "/away", In("back"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList.NodeOfPath(In("back")) != nullptr; }, cListHangBound));
  EXPECT_TRUE(matchesFind());
  // Any full refresh on the way would have raised the count, even though the rows would look the
  // same.
  EXPECT_EQ(fList.FullRefreshCount(), fills);
}

// A renamed row keeps its selection (the watch may also report a rename
// as a delete and a create when its two halves come apart; then it is
// simply a new row).
TEST_F(ShellList, ARenamedRowKeepsItsSelection) {
  fFolder.File("old", 1);
  fFolder.File("other", 1);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  fList.SetSelectedPaths({In("old")});
  fs::rename(In("old"), In("new"));
  // Reports the rename as one event by hand, so the test does not depend on how the watch delivers
  // the two halves.
  fList.HandleChange(TNotificationEvent::neFileRename, In("old"), In("new"));
  // Applies the queue now instead of waiting for the list to do so by itself.
  fList.ApplyPendingChanges();
  EXPECT_EQ(fList.SelectedPaths(), std::vector<std::string>{In("new")});
  EXPECT_EQ(SortedListPaths(fList.ItemPaths()), FindList(fFolder.Path()));
}

// Up to the limit changes are applied row by row; a larger burst is one
// full refresh.
TEST_F(ShellList, ABurstAboveTheLimitIsOneFullRefresh) {
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  // One count well below the limit and one just above it; the limit itself still counts as row by
  // row, since the comparison is "greater than".
  for (const size_t count : {size_t{3}, TVellShellList::cSmartRefreshLimit + 1}) {
    SCOPED_TRACE(count);
    // Events for files that are not there yet: the list must read them.
    const std::string prefix = "burst" + std::to_string(count) + "-";
    for (size_t i = 0; i < count; ++i)
      fList.HandleChange(TNotificationEvent::neFileCreate,
                         fFolder.File(prefix + std::to_string(i), 1), "");
    // Read after the events are queued, so it also shows that HandleChange alone refreshes
    // nothing.
    const int fills = fList.FullRefreshCount();
    fList.ApplyPendingChanges();
    // Three events add 0 to the count; one more than the limit adds exactly 1, not one for each
    // event.
    EXPECT_EQ(fList.FullRefreshCount(), fills + (count > TVellShellList::cSmartRefreshLimit ? 1 : 0));
    EXPECT_EQ(SortedListPaths(fList.ItemPaths()), FindList(fFolder.Path()));
  }
  // The notifier's own events for the files change nothing more.
  ASSERT_TRUE(QTest::qWaitFor([&] { return SortedListPaths(fList.ItemPaths()) == FindList(fFolder.Path()); },
                              cListHangBound));
}

// A folder that goes takes the list to the nearest folder that exists,
// also when every navigation is refused (a refusal once made the climb
// repeat for ever).
TEST_F(ShellList, ADeletedFolderEndsAtTheNearestExistingAncestor) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "navigation refused" : "navigation allowed");
    const std::string deep = In("x/y/z");
    fs::create_directories(deep);
    // Cleared first because the handler of the previous round refers to variables of that round,
    // which no longer exist.
    fList.OnBeforeNavigate = nullptr;
    ASSERT_TRUE(fList.SetPath(deep));
    int asked = 0;
    fList.OnBeforeNavigate = [&](const std::string&) {
      ++asked;
      return !refuse;
    };
    // Takes z, y and x away together, so the nearest folder left is the test folder itself.
    fs::remove_all(In("x"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fList.Path() == fFolder.Path(); }, cListHangBound));
    EXPECT_EQ(SortedListPaths(fList.ItemPaths()), FindList(fFolder.Path()));
    // From x/y/z there are three folders above to try, y, x and the test folder, so asking more
    // often would mean the climb repeats.
    if (refuse)
      EXPECT_LE(asked, 3);
  }
}

// The before-navigation check decides every change of folder.
TEST_F(ShellList, TheNavigationVetoDecidesEveryMove) {
  fs::create_directories(In("sub"));
  ASSERT_TRUE(fList.SetPath(In("sub")));
  // One way of moving the list, with the folder it should ask about; a further way to navigate can
  // be covered by adding a row.
  struct TCase {
    const char* Name;
    std::function<bool(TVellShellList&)> Move;
    std::string Target;
  };
  const std::vector<TCase> cases = {
      {"SetPath", [&](TVellShellList& pList) { return pList.SetPath(fFolder.Path()); },
       fFolder.Path()},
      {"GoUp", [](TVellShellList& pList) { return pList.GoUp(); }, fFolder.Path()},
  };
  for (const TCase& c : cases)
    for (const bool allow : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (allow ? " allowed" : " refused"));
      // Without the handler the way back to "sub" is neither refused nor recorded, so each round
      // starts from the same place.
      fList.OnBeforeNavigate = nullptr;
      ASSERT_TRUE(fList.SetPath(In("sub")));
      std::string askedFor;
      fList.OnBeforeNavigate = [&](const std::string& pTarget) {
        askedFor = pTarget;
        return allow;
      };
      // The move's own result has to follow the veto, so callers can tell a refusal from a move.
      EXPECT_EQ(c.Move(fList), allow);
      // The handler gets the destination, for GoUp the parent, and is asked even when it then
      // refuses.
      EXPECT_EQ(askedFor, c.Target);
      EXPECT_EQ(fList.Path(), allow ? c.Target : In("sub"));
    }
  fList.OnBeforeNavigate = nullptr;
  // Above "/" is the drives view, and above that nothing.
  ASSERT_TRUE(fList.SetPath("/"));
  EXPECT_TRUE(fList.GoUp());
  // "/" has no parent folder; the list goes to the drives view, and the next GoUp returns false
  // there.
  EXPECT_EQ(fList.Path(), std::string(cDrivesFolder));
  EXPECT_FALSE(fList.GoUp());
}

// A refresh keeps the selection by exact path: "A" is not "a", and a
// folder whose count stayed the same is not taken as "all selected".
TEST_F(ShellList, ARefreshKeepsTheSelectionByExactPath) {
  fFolder.File("A", 1);
  fFolder.File("a", 1);
  fFolder.File("gone", 1);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  // If names were compared without case, "A" would be selected too.
  fList.SetSelectedPaths({In("a")});
  fList.FullRefresh();
  EXPECT_EQ(fList.SelectedPaths(), std::vector<std::string>{In("a")});

  fList.SetSelectedPaths({In("A"), In("a"), In("gone")});
  // Makes sure that really all three rows are selected, the case where comparing counts alone
  // would mislead.
  ASSERT_EQ(fList.SelectedPaths().size(), fList.ItemCount());
  fs::remove(In("gone"));
  // One file goes and one comes, so the count is 3 again; only "A" and "a" may stay selected, and
  // "new" must not be.
  fFolder.File("new", 1);
  fList.FullRefresh();
  ASSERT_EQ(fList.ItemCount(), 3u);
  EXPECT_EQ(SortedListPaths(fList.SelectedPaths()), SortedListPaths({In("A"), In("a")}));
}

TEST_F(ShellList, RenameRefusesNamesThatLeaveTheFolder) {
  fFolder.File("file", 3);
  fs::create_directory(In("dir"));
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  // The last name is built with its length, 3 + 1 + 4 = 8, because a plain literal would end at
  // the zero byte and test just "nul".
  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string("dir/file"),
        std::string("../up"), std::string("nul\0byte", 8)}) {
    SCOPED_TRACE(name);
    // RenameItem returns the error text; an empty string means that the rename was done.
    EXPECT_NE(fList.RenameItem(fList.NodeOfPath(In("file")), name), "");
  }
  EXPECT_EQ(FindList(fFolder.Path()), SortedListPaths({In("dir"), In("file")}));
  // "dir/file" would have been a valid move into this folder, so it has to be still empty.
  EXPECT_TRUE(FindList(In("dir")).empty());

  // Onto an existing name: refused, the other entry is kept.
  EXPECT_NE(fList.RenameItem(fList.NodeOfPath(In("file")), "dir"), "");
  // A file put in place of "dir" would leave the name there, so the kind is checked as well.
  EXPECT_TRUE(fs::is_directory(In("dir")));
}

TEST_F(ShellList, ARenameToAHiddenNameIsReportedBeforeTheRowGoes) {
  fFolder.File("file", 3);
  // Switches off what SetUp switched on, so that the new name drops out of the rows.
  fList.SetShowHidden(false);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  std::vector<std::pair<std::string, std::string>> reported;
  fList.OnItemRenamed = [&](const std::string& pOld, const std::string& pNew) {
    reported.emplace_back(pOld, pNew);
  };
  EXPECT_EQ(fList.RenameItem(fList.NodeOfPath(In("file")), ".file"), "");
  // The handler gets both full paths, although the list has no row for the new one.
  EXPECT_EQ(reported, (std::vector<std::pair<std::string, std::string>>{{In("file"), In(".file")}}));
  EXPECT_EQ(fList.ItemCount(), 0u);
  // The row is gone, the file is not: find still sees it under the new name.
  EXPECT_EQ(FindList(fFolder.Path()), std::vector<std::string>{In(".file")});
}

// --- New ---------------------------------------------------------------------------------

class ShellListNew : public ShellList {
protected:
  // Fills the templates folder with two entries to offer and two to leave out: a subfolder and a
  // dot file.
  void SetUp() override {
    ShellList::SetUp();
    // Also serves as a configuration folder without user-dirs.dirs when xdg-user-dir is run.
    fs::create_directory(fTemplates.Path() + "/config");
    Write(fTemplates.Path() + "/Text file.txt", "template text\n");
    Write(fTemplates.Path() + "/Empty", "");
    Write(fTemplates.Path() + "/.hidden", "never offered");
    ::setenv("XDG_TEMPLATES_DIR", fTemplates.Path().c_str(), 1);
  }
  // The variable belongs to the whole process, so it is removed before other tests look for the
  // templates folder.
  void TearDown() override { ::unsetenv("XDG_TEMPLATES_DIR"); }
  test::TTempFolder fTemplates;
};

TEST_F(ShellListNew, TheTemplatesFolderIsTheOneXdgUserDirNames) {
  // No user-dirs.dirs: xdg-user-dir answers from the environment.
  const std::string answer = RunListCommand("XDG_CONFIG_HOME=" + ShellQuote(fTemplates.Path() + "/config") +
                                 " xdg-user-dir TEMPLATES");
  // The command ends its answer with a line break, which the list's own function does not return.
  EXPECT_EQ(answer, NewFileTemplatesFolder() + "\n");
  const std::vector<TVellNewFileTemplate> templates = ReadNewFileTemplates(NewFileTemplatesFolder());
  // Of the four entries only the two visible files count. They come sorted by name, and the
  // extension is kept apart from the name with its dot.
  ASSERT_EQ(templates.size(), 2u);
  EXPECT_EQ(templates[0].Name, "Empty");
  EXPECT_EQ(templates[0].Extension, "");
  EXPECT_EQ(templates[1].Name, "Text file");
  EXPECT_EQ(templates[1].Extension, ".txt");
}

TEST_F(ShellListNew, EachTemplateMakesFiveNamesThenFileAlreadyExists) {
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  for (const TVellNewFileTemplate& entry : ReadNewFileTemplates(NewFileTemplatesFolder())) {
    SCOPED_TRACE(entry.Name);
    // Try 0 is the plain name and later tries carry their number, so this loop uses up every name
    // the list would attempt.
    for (int i = 0; i < cNewFileTries; ++i) {
      std::string error;
      const std::string made = fList.CreateNewFile(entry, error);
      EXPECT_EQ(made, In(NewFileCandidateName(entry.Name, entry.Extension, i))) << error;
      // Compares the content by hash, which covers the empty template as well.
      EXPECT_EQ(Sha256(made), Sha256(entry.TemplatePath));
      // Each new file replaces the selection, so the one made before it is no longer selected.
      EXPECT_EQ(fList.SelectedPaths(), std::vector<std::string>{made});
    }
    const std::vector<std::string> before = FindList(fFolder.Path());
    std::string error;
    // All names are taken now: the call returns no path, gives the fixed text as the error and
    // leaves the folder as it was.
    EXPECT_EQ(fList.CreateNewFile(entry, error), "");
    EXPECT_EQ(error, cNewFileExistsText);
    EXPECT_EQ(FindList(fFolder.Path()), before);
  }
  EXPECT_EQ(NewFileCandidateName("D", ".txt", 2), "D (2).txt");
  EXPECT_EQ(SortedListPaths(fList.ItemPaths()), FindList(fFolder.Path()));
}

TEST_F(ShellListNew, AFileThatIsThereIsNeverOverwritten) {
  // Index 1 is "Text file", since "Empty" sorts before it; at() throws if the templates were not
  // found.
  const TVellNewFileTemplate entry = ReadNewFileTemplates(NewFileTemplatesFolder()).at(1);
  // Made by another process after any check the list might make.
  Write(In("Text file.txt"), "someone else's text");
  Write(In("Text file (1).txt"), "more of it");
  const std::string before = Sha256(In("Text file.txt")) + Sha256(In("Text file (1).txt"));
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  std::string error;
  // Tries 0 and 1 meet existing files, so the third name, number 2, is the first free one.
  EXPECT_EQ(fList.CreateNewFile(entry, error), In("Text file (2).txt"));
  EXPECT_EQ(Sha256(In("Text file.txt")) + Sha256(In("Text file (1).txt")), before);

  // A template that cannot be read makes nothing at all.
  TVellNewFileTemplate missing = entry;
  // Only the path differs from the working template, so the failure can come from nothing but
  // reading it.
  missing.TemplatePath = fTemplates.Path() + "/gone.txt";
  const std::vector<std::string> listed = FindList(fFolder.Path());
  EXPECT_EQ(fList.CreateNewFile(missing, error), "");
  EXPECT_NE(error.find("gone.txt"), std::string::npos);
  // "Text file (3).txt" would have been free; not even an empty file may be left under it.
  EXPECT_EQ(FindList(fFolder.Path()), listed);
}

TEST_F(ShellListNew, NewFolderTakesTheNextFreeName) {
  fs::create_directory(In("New folder"));
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  std::string error;
  // "New folder" exists already, so the first numbered name is taken.
  EXPECT_EQ(fList.CreateNewFolder(error), In("New folder (1)"));
  EXPECT_TRUE(fs::is_directory(In("New folder (1)")));
  EXPECT_EQ(SortedListPaths(fList.ItemPaths()), FindList(fFolder.Path()));
}

// --- The background menu -----------------------------------------------------------------

TEST_F(ShellListNew, TheBackgroundMenuOffersRefreshPasteAndOneNewEntryPerTemplate) {
  // The clipboard is shared with the other tests; files left on it would enable the two paste
  // entries, which are expected to be off.
  QApplication::clipboard()->clear();
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  QMenu menu;
  fList.BuildBackgroundMenu(menu);
  std::vector<std::string> offered;
  QMenu* newMenu = nullptr;
  for (QAction* action : menu.actions())
    if (!action->isSeparator()) {
      // Puts name and state into one string, so a single comparison checks the entries, their
      // order and which of them are disabled.
      offered.push_back(action->objectName().toStdString() + (action->isEnabled() ? "" : " (off)"));
      if (action->menu())
        newMenu = action->menu();
    }
  // New is the last entry, so the last submenu the loop met is the one under it.
  EXPECT_EQ(offered, (std::vector<std::string>{"ShellListView", "ShellListSort", "ShellListRefresh",
                                               "ShellListPaste (off)", "ShellListPasteLinks (off)",
                                               "ShellListNew"}));
  ASSERT_NE(newMenu, nullptr);
  std::vector<std::string> entries;
  for (QAction* action : newMenu->actions())
    if (!action->isSeparator())
      entries.push_back(action->text().toStdString());
  EXPECT_EQ(entries, (std::vector<std::string>{"Folder", "Empty", "Text file.txt"}));

  // The object name carries the template's full file name, so the entry is found without relying
  // on its position.
  newMenu->findChild<QAction*>("ShellListNew_Text file.txt")->trigger();
  EXPECT_EQ(Sha256(In("Text file.txt")), Sha256(fTemplates.Path() + "/Text file.txt"));
  newMenu->findChild<QAction*>("ShellListNewFolder")->trigger();
  EXPECT_TRUE(fs::is_directory(In("New folder")));
  EXPECT_EQ(SortedListPaths(fList.ItemPaths()), FindList(fFolder.Path()));
}

// Paste goes through the file-operation component; a cut moves.
TEST_F(ShellList, PasteCopiesOrMovesTheClipboardFilesThroughTheFileOperationComponent) {
  test::TTempFolder source;
  // The list shows a subfolder, while the files to paste come from a folder it does not watch.
  fs::create_directory(In("shown"));
  ASSERT_TRUE(fList.SetPath(In("shown")));
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "copy");
    // Different names in each round, so the cut does not run into the files the copy has left.
    const std::string prefix = cut ? "moved" : "copied";
    const std::string one = source.File(prefix + "1.txt", 3);
    const std::string two = source.File(prefix + "2.txt", 4);
    auto* data = new QMimeData;
    PutClipboardItems(*data, FileListClipboardItems({one, two}, cut));
    // The clipboard takes ownership of the data, so it is not deleted here.
    QApplication::clipboard()->setMimeData(data);
    QMenu menu;
    // Built after the clipboard is set, in a new menu each round, because the paste entry's state
    // is decided while building.
    fList.BuildBackgroundMenu(menu);
    QAction* paste = menu.findChild<QAction*>("ShellListPaste");
    ASSERT_NE(paste, nullptr);
    ASSERT_TRUE(paste->isEnabled());
    paste->trigger();
    const std::vector<std::string> targets = {In("shown/" + prefix + "1.txt"),
                                              In("shown/" + prefix + "2.txt")};
    // Waits for both rows, since the operation need not have ended when trigger() returns.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return fList.NodeOfPath(targets[0]) && fList.NodeOfPath(targets[1]); }, cListHangBound));
    EXPECT_EQ(SortedListPaths(fList.ItemPaths()), FindList(In("shown")));
    // A copy leaves the sources and a cut takes them away, so existing is the opposite of cut.
    EXPECT_EQ(fs::exists(one), !cut);
    EXPECT_EQ(fs::exists(two), !cut);
    EXPECT_EQ(fs::file_size(targets[1]), 4u);
  }
}

TEST_F(ShellList, AHeaderSortOrdersByTheColumnAndNewRowsFollowIt) {
  fFolder.File("big", 3000);
  fFolder.File("small", 10);
  fFolder.File("middle", 1500);
  fs::create_directory(In("dir"));
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  fList.Header().SetSortColumn(TVellShellList::cColumnSize);
  fList.Header().SetSortDirection(TSortDirection::sdAscending);
  // The header settings name the column and direction that later rows follow; this call orders the
  // rows already there.
  fList.SortTree(TVellShellList::cColumnSize, TSortDirection::sdAscending);
  // Folders have no size of their own: they keep their place by name.
  EXPECT_EQ(fList.ItemPaths(), (std::vector<std::string>{In("dir"), In("small"), In("middle"), In("big")}));
  fFolder.File("tiny", 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fList.NodeOfPath(In("tiny")) != nullptr; }, cListHangBound));
  // With 1 byte "tiny" goes before "small" with 10, but after the folder; appended at the end, it
  // would fail here.
  EXPECT_EQ(fList.ItemPaths(),
            (std::vector<std::string>{In("dir"), In("tiny"), In("small"), In("middle"), In("big")}));
}

// A delete is reported when the engine has ended, and only for the items it
// confirms: a cancelled or failed item keeps its row and is not reported.
TEST_F(ShellList, DeleteReportsOnlyWhatTheEngineConfirmsAfterItEnds) {
  const std::string done = fFolder.File("done", 1);
  const std::string failed = fFolder.File("failed", 1);
  fFolder.File("unselected", 1);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  std::function<void(const TFileOperationResult&)> finish;
  std::vector<std::string> given;
  TVellOperationType operation = TVellOperationType::otCopy;
  // Stands in for the engine: it records the request and keeps the callback without deleting
  // anything, so the test decides when and how the run ends.
  fList.FileOperationRunner = [&](TVellOperationType pOperation,
                                  const std::vector<std::string>& pSources, const std::string&,
                                  TOperationOptions,
                                  std::function<void(const TFileOperationResult&)> pOnFinished) {
    operation = pOperation;
    given = pSources;
    finish = std::move(pOnFinished);
  };
  std::vector<std::vector<std::string>> reported;
  fList.OnItemsDeleted = [&](const std::vector<std::string>& pDeleted) { reported.push_back(pDeleted); };
  fList.SetSelectedPaths({done, failed});
  QTest::keyClick(&fList, Qt::Key_Delete);
  EXPECT_EQ(operation, TVellOperationType::otDelete);
  EXPECT_EQ(SortedListPaths(given), SortedListPaths({done, failed}));
  // Checked before use, because calling an empty std::function throws.
  ASSERT_TRUE(finish);
  EXPECT_TRUE(reported.empty()) << "nothing is reported before the run ends";
  // The rows must stay while the run is open, as the outcome is not known yet.
  EXPECT_EQ(fList.ItemCount(), 3u);

  // Plays the engine's part on disk, so the rows can be compared with find after the result comes.
  fs::remove(done);
  TFileOperationResult result;
  result.Operation = TVellOperationType::otDelete;
  result.Items.push_back({done, "", 0, "", false});
  // The failed item has a nonzero code and a message, unlike the one above; this tells the list to
  // keep its row.
  result.Items.push_back({failed, "", 5, failed + ": Permission denied", false});
  finish(result);
  // One report with one path: the failed item is left out, and no second, empty report follows.
  EXPECT_EQ(reported, std::vector<std::vector<std::string>>{{done}});
  EXPECT_EQ(SortedListPaths(fList.ItemPaths()), FindList(fFolder.Path()));
  EXPECT_NE(fList.NodeOfPath(failed), nullptr);
}

TEST_F(ShellList, KeysGoUpOpenAndRefresh) {
  fs::create_directories(In("sub/inner"));
  ASSERT_TRUE(fList.SetPath(In("sub")));
  // Return acts on the selection, so the folder has to be selected first.
  fList.SetSelectedPaths({In("sub/inner")});
  QTest::keyClick(&fList, Qt::Key_Return);
  EXPECT_EQ(fList.Path(), In("sub/inner"));
  QTest::keyClick(&fList, Qt::Key_Backspace);
  EXPECT_EQ(fList.Path(), In("sub"));
  // Read after the navigation, which may fill the list itself, so that only F5 is counted.
  const int fills = fList.FullRefreshCount();
  QTest::keyClick(&fList, Qt::Key_F5);
  EXPECT_EQ(fList.FullRefreshCount(), fills + 1);
}

// Copy and cut speak the desktop's clipboard formats: GNOME's copied files
// with "copy" or "cut" first, and the URI list.
TEST_F(ShellList, CopyAndCutPutTheDesktopsFormatsOnTheClipboard) {
  const std::string one = fFolder.File("one file", 1);
  const std::string two = fFolder.File("two", 1);
  ASSERT_TRUE(fList.SetPath(fFolder.Path()));
  fList.SetSelectedPaths({one, two});
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "copy");
    // Emptied first, so that data from the round before cannot pass for this one's.
    QApplication::clipboard()->clear();
    // Sent in the cut round as well, so the cut has to replace a copy of the same files.
    QTest::keyClick(&fList, Qt::Key_C, Qt::ControlModifier);
    if (cut)
      QTest::keyClick(&fList, Qt::Key_X, Qt::ControlModifier);
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    const std::vector<std::string> gnome =
        Lines(data->data("x-special/gnome-copied-files").toStdString());
    // The action and one line for each of the two files.
    ASSERT_EQ(gnome.size(), 3u);
    EXPECT_EQ(gnome[0], cut ? "cut" : "copy");
    std::vector<std::string> urls;
    for (const QUrl& url : data->urls())
      urls.push_back(url.toLocalFile().toStdString());
    // toLocalFile undoes the URL's percent encoding, so "one file" with its blank compares as a
    // plain path.
    EXPECT_EQ(SortedListPaths(urls), SortedListPaths({one, two}));
  }
}
