// The path edit: path identity with letter case, the hint of long paths,
// the file filter's types and test, existence checks on a real tree, and
// the browse button with its veto and both dialogs (the dialogs' run is
// replaced by the test; what they were set up with is checked).
#include "shellui/PathEdit.h"

#include "TestShellList.h"
#include "shell/SystemImageList.h"
#include "shellui/Dialogs.h"
#include "shellui/ShellPixels.h"

#include <QCompleter>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace norvane::test {
namespace {

/// Records the dialogs instead of showing them and answers with Answer.
class TRecordingPathEdit : public TVellPathEdit {
public:
  using TVellPathEdit::TVellPathEdit;
  // What the dialog returns to the path edit. An empty optional stands for a cancelled dialog.
  std::optional<std::string> Answer;
  int FileDialogs = 0;
  int FolderDialogs = 0;
  QStringList NameFilters;
  std::string Directory;
  // Filled by both kinds of dialog, whereas NameFilters and Directory come from the file dialog
  // and StartPath from the folder dialog.
  std::string Title;
  std::string StartPath;

protected:
  // Called with the dialog already set up, so its state can be read without running it. The
  // returned answer then goes through the path edit's own code, as a real choice would.
  std::optional<std::string> ExecuteFileDialog(QFileDialog& pDialog) override {
    ++FileDialogs;
    NameFilters = pDialog.nameFilters();
    Directory = pDialog.directory().absolutePath().toStdString();
    Title = pDialog.windowTitle().toStdString();
    return Answer;
  }
  std::optional<std::string> ExecuteFolderDialog(TVellBrowseForFolder& pDialog) override {
    ++FolderDialogs;
    StartPath = pDialog.Path();
    Title = pDialog.Title;
    return Answer;
  }
};

// The change event follows the exact text: another case counts as a change, the same text again
// does not. The handler also checks that the sender is the path edit and not its inner edit field.
TEST(PathEdit, APathThatDiffersOnlyInCaseIsApplied) {
  TVellPathEdit edit;
  int changes = 0;
  edit.OnChange = [&](QObject* pSender) {
    EXPECT_EQ(pSender, &edit);
    ++changes;
  };
  edit.SetPath("/srv/Backup");
  EXPECT_EQ(changes, 1);
  edit.SetPath("/srv/backup");
  EXPECT_EQ(edit.Path(), "/srv/backup") << "a corrected destination is another folder";
  EXPECT_EQ(changes, 2);
  edit.SetPath("/srv/backup");
  EXPECT_EQ(changes, 2) << "the same text changes nothing";
  // Written into the inner edit directly, as typing would do. Path() has to return it with both
  // spaces, because a name may begin or end with one.
  edit.Edit()->setText(" /srv/x ");
  EXPECT_EQ(edit.Path(), " /srv/x ") << "the text unchanged, not trimmed";
}

// Keys and mouse events arrive at the inner edit or the button, but must be reported with the path
// edit as sender and, for the mouse, in its coordinates.
TEST(PathEdit, EventsOfBothChildrenAreReportedAsThePathEdit) {
  TRecordingPathEdit edit; // the button's click would browse
  edit.resize(200, edit.sizeHint().height());
  edit.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
  std::vector<std::string> events;
  edit.OnKeyDown = [&](QObject* pSender, int& pKey, Qt::KeyboardModifiers) {
    EXPECT_EQ(pSender, &edit);
    events.push_back("down " + std::to_string(pKey));
    // The key is passed by reference, and setting it to 0 stops it: for X there is no press event
    // afterwards and no character in the text.
    if (pKey == Qt::Key_X)
      pKey = 0; // swallowed
  };
  edit.OnKeyPress = [&](QObject*, char32_t& pKey) {
    events.push_back("press " + std::to_string(pKey));
  };
  edit.OnMouseDown = [&](QObject* pSender, Qt::MouseButton, Qt::KeyboardModifiers, QPoint pAt) {
    EXPECT_EQ(pSender, &edit);
    events.push_back("mouse " + std::to_string(pAt.x()));
  };
  edit.OnClick = [&](QObject*) { events.push_back("click"); };
  QTest::keyClick(edit.Edit(), Qt::Key_A);
  QTest::keyClick(edit.Edit(), Qt::Key_X);
  EXPECT_EQ(edit.Path(), "a") << "the swallowed key typed nothing";
  QTest::mouseClick(edit.Edit(), Qt::LeftButton, {}, QPoint(10, 5));
  // Only pressed at first, because the full click would open the dialog. The position 2 inside the
  // button is reported as the button's x plus 2.
  QTest::mousePress(edit.Button(), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(events, (std::vector<std::string>{
                        "down " + std::to_string(Qt::Key_A), "press " + std::to_string(U'a'),
                        "down " + std::to_string(Qt::Key_X), "mouse 10", "click",
                        "mouse " + std::to_string(edit.Button()->x() + 2)}));
  QTest::mouseRelease(edit.Button(), Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(edit.FileDialogs, 1) << "the button browses";
}

// A path too long for the 160 pixels takes the place of the tooltip for as long as it does not
// fit.
TEST(PathEdit, ALongPathIsTheHintAndTheOwnHintComesBack) {
  TVellPathEdit edit;
  edit.resize(160, edit.sizeHint().height());
  edit.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
  edit.SetHint("Where the copies go");
  EXPECT_EQ(edit.toolTip().toStdString(), "Where the copies go");
  const std::string longPath = "/home/someone/Documents/Projects/2024/Quarterly/Reports";
  edit.SetPath(longPath);
  EXPECT_EQ(edit.toolTip().toStdString(), longPath);
  // A second long path in a row is the critical case: the tooltip now holds the first path, and
  // this must not be remembered as the control's own hint.
  edit.SetPath(longPath + "/Archive/Older");
  EXPECT_EQ(edit.toolTip().toStdString(), longPath + "/Archive/Older");
  edit.SetPath("/tmp");
  EXPECT_EQ(edit.toolTip().toStdString(), "Where the copies go") << "after several long paths";
}

TEST(PathEdit, FileFiltersGiveTheirTypes) {
  using TTypes = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(FileFilterTypes("Batch Files (*.bat)|*.bat"),
            (TTypes{{"Batch Files (*.bat)", "*.bat"}}));
  EXPECT_EQ(FileFilterTypes("Text|*.txt|Logs"), (TTypes{{"Text", "*.txt"}, {"Logs", "Logs"}}))
      << "a last name without a mask is its own mask";
  // Empty parts are dropped before names and masks are paired. If they were kept, the empty part
  // after "Text" would become its mask and the following pairs would shift.
  EXPECT_EQ(FileFilterTypes("Text||*.txt;*.log||All files|*.*"),
            (TTypes{{"Text", "*.txt;*.log"}, {"All files", "*.*"}}))
      << "empty parts are skipped";
  EXPECT_TRUE(FileFilterTypes("").empty());
}

TEST(PathEdit, CheckFilterTestsTheFileNameAgainstTheMasks) {
  struct TCase {
    const char* Path;
    const char* Filter;
    bool FolderMode;
    bool Expected;
  };
  // A name passes if it matches a mask of one of the types, without regard to case, and an empty
  // filter lets a file path through. "/data/" has no file name and passes in folder mode only.
  // "Batch Files (*.bat)" without a mask serves as its own mask, which run.bat does not match. In
  // a native path the backslash is part of the name, so a\b.txt is compared as a whole.
  const TCase cases[] = {
      {"", "Text|*.txt", false, false},
      {"/data/notes.txt", "", false, true},
      {"/data/notes.txt", "Text|*.txt", false, true},
      {"/data/NOTES.TXT", "Text|*.txt", false, true},
      {"/data/notes.csv", "Text|*.txt;*.log|CSV|*.csv", false, true},
      {"/data/notes.csv", "Text|*.txt;*.log", false, false},
      {"/data/", "Text|*.txt", false, false},
      {"/data/", "Text|*.txt", true, true},
      {"/data/run.bat", "Batch Files (*.bat)", false, false},
      {"/data/Logs", "Text|*.txt|Logs", false, true},
      {"/data/a\\b.txt", "Text|a\\b.txt", false, true},
  };
  // One edit serves the whole table, so path, filter and mode are all set again for each row.
  TVellPathEdit edit;
  for (const TCase& test : cases) {
    edit.SetPath(test.Path);
    edit.FileFilter = test.Filter;
    edit.SetFolderMode(test.FolderMode);
    EXPECT_EQ(edit.CheckFilter(), test.Expected) << test.Path << " / " << test.Filter;
  }
}

// The result depends on the mode as well as on the disk: a file is valid in file mode, a folder in
// folder mode, and an empty or missing path in neither of the cases tried.
TEST(PathEdit, IsValidPathChecksTheKindOfEntry) {
  TTempFolder folder;
  const std::string file = folder.File("list.txt", 5);
  TVellPathEdit edit;
  EXPECT_FALSE(edit.IsValidPath());
  edit.SetPath(file);
  EXPECT_TRUE(edit.IsValidPath());
  edit.SetPath(folder.Path());
  EXPECT_FALSE(edit.IsValidPath()) << "a folder is no file";
  edit.SetFolderMode(true);
  EXPECT_TRUE(edit.IsValidPath());
  edit.SetPath(file);
  EXPECT_FALSE(edit.IsValidPath()) << "a file is no folder";
  edit.SetPath(folder.Path() + "/missing");
  EXPECT_FALSE(edit.IsValidPath());
  edit.SetPath(folder.Path() + "/LIST.TXT");
  // Back to file mode, so the refusal can only come from the name's case and not from the kind of
  // entry.
  edit.SetFolderMode(false);
  EXPECT_FALSE(edit.IsValidPath()) << "names keep their case";
}

TEST(PathEdit, TheBrowseButtonFiresOnClickAndMayBeVetoed) {
  TRecordingPathEdit edit;
  std::vector<std::string> events;
  edit.OnClick = [&](QObject*) { events.push_back("click"); };
  // Called after OnClick with pAllowOpen already true. A handler that sets it to false keeps the
  // dialog from being created.
  edit.OnButtonClick = [&](QObject* pSender, bool& pAllowOpen) {
    EXPECT_EQ(pSender, &edit);
    EXPECT_TRUE(pAllowOpen);
    events.push_back("button");
    pAllowOpen = false;
  };
  // With an answer ready, a dialog opened despite the veto would show up twice, in the counters
  // and in the path.
  edit.Answer = "/chosen";
  edit.Button()->click();
  EXPECT_EQ(events, (std::vector<std::string>{"click", "button"}));
  EXPECT_EQ(edit.FileDialogs + edit.FolderDialogs, 0) << "no dialog";
  EXPECT_TRUE(edit.Path().empty());
}

TEST(PathEdit, TheFileDialogOpensInTheFolderOfThePathWithTheFilterTypes) {
  TTempFolder folder;
  const std::string file = folder.File("docs/readme.txt", 3);
  TRecordingPathEdit edit;
  edit.FileFilter = "Text Files (*.txt)|*.txt;*.text|All files|*.*";
  edit.DialogTitle = "Choose the log file";
  edit.SetPath(file);
  edit.Answer = folder.Path() + "/docs/other.txt";
  edit.BrowseButtonClick();
  EXPECT_EQ(edit.FileDialogs, 1);
  // The masks are rewritten for Qt, which expects them in parentheses at the end and separated by
  // spaces: "*.txt;*.text" becomes "(*.txt *.text)". The "(*.txt)" that belongs to the type's name
  // is kept in front of it.
  EXPECT_EQ(edit.NameFilters,
            QStringList({"Text Files (*.txt) (*.txt *.text)", "All files (*.*)"}));
  EXPECT_EQ(edit.Directory, folder.Path() + "/docs");
  EXPECT_EQ(edit.Title, "Choose the log file");
  EXPECT_EQ(edit.Path(), folder.Path() + "/docs/other.txt");

  // Without an answer the dialog counts as cancelled, and the path chosen before must survive.
  edit.Answer.reset();
  edit.BrowseButtonClick();
  EXPECT_EQ(edit.Path(), folder.Path() + "/docs/other.txt") << "a cancel changes nothing";

  // A second edit, because the initial folder is meant for an empty path and the first edit
  // already has one.
  TRecordingPathEdit empty;
  empty.InitialDialogPath = folder.Path();
  empty.BrowseButtonClick();
  EXPECT_EQ(empty.Directory, folder.Path()) << "an empty path opens in the initial folder";
}

// The folder mode decides which dialog opens and what the completion offers. Switching the mode
// back must put the files into the completion model's filter again.
TEST(PathEdit, FolderModeBrowsesAndCompletesFolders) {
  TTempFolder folder;
  TRecordingPathEdit edit;
  edit.SetFolderMode(true);
  edit.InitialDialogPath = folder.Path();
  edit.DialogTitle = "Destination";
  edit.Answer = folder.Path() + "/Target";
  edit.BrowseButtonClick();
  EXPECT_EQ(edit.FolderDialogs, 1);
  EXPECT_EQ(edit.StartPath, folder.Path());
  EXPECT_EQ(edit.Title, "Destination");
  EXPECT_EQ(edit.Path(), folder.Path() + "/Target");
  EXPECT_FALSE(edit.CompletionModel()->filter() & QDir::Files) << "folders only";
  edit.SetFolderMode(false);
  EXPECT_TRUE(edit.CompletionModel()->filter() & QDir::Files);
  EXPECT_EQ(edit.Edit()->completer(), edit.Completer());
}

TEST(PathEdit, TheButtonShowsTheFolderIconOrThreeDots) {
  // Done before the edit is created, so that its button can get an icon. The icon source is shared
  // by the whole process and is cleared again at the end of the test.
  RegisterShellUiPixels();
  TVellPathEdit edit;
  edit.resize(200, edit.sizeHint().height());
  edit.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
  EXPECT_TRUE(edit.Button()->text().isEmpty());
  EXPECT_FALSE(edit.Button()->icon().isNull()) << "the folder icon";
  edit.SetShowImage(false);
  EXPECT_EQ(edit.Button()->text(), "...");
  EXPECT_TRUE(edit.Button()->icon().isNull());
  EXPECT_EQ(edit.Button()->width(), edit.Button()->height()) << "square";
  // QRect::right() is x + width - 1, hence the last pixel column and not the width itself.
  EXPECT_EQ(edit.Button()->geometry().right(), edit.width() - 1) << "at the right edge";
  EXPECT_LT(edit.Edit()->geometry().right(), edit.Button()->x());
  // Disables the button alone, so a path can still be typed.
  edit.SetOpenDialogButtonEnabled(false);
  EXPECT_FALSE(edit.Button()->isEnabled());
  EXPECT_TRUE(edit.Edit()->isEnabled());
  TVellSystemImageList::SetIconSource(nullptr);
}

} // namespace
} // namespace norvane::test
