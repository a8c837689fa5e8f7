// The file-group editor over its own copy of the groups: adding and
// renaming refuse names that exist in any letter case (also in place, F2),
// the catch-all group stays hidden but kept, extensions are normalised and
// checked, an extension of another group asks first, descriptions, removal
// with its question, the reset to the program's groups and an extension
// moved onto another group; and the "Edit File Groups" dialog around it,
// which edits a fresh copy at every showing and stores it on "OK" only.
#include "searchui/FileGroupEdit.h"

#include "searchui/BalloonHelpButton.h"
#include "searchui/FileGroupsDialog.h"
#include "presenters/views/ListViewEx.h"
#include "searchui/PatternManager.h"
#include "settings/FileTypeGroups.h"
#include "settings/Options.h"
#include "settings/OptionsFilters.h"
#include "tests/support/DebugLogCapture.h"
#include "tests/support/PrivateConfigHome.h"
#include "tests/ui/FakeUiClock.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace norvane::test {
namespace {

using TStrings = std::vector<std::string>;

// The frame gets the groups through Assign at the end of the constructor, when the handlers are
// already set. The lambdas hold the address of this fixture, so it must stay where it was built
// and not be copied.
struct TFrameFixture {
  TFileTypeGroups stored;
  TFileGroupsEditFrame frame{nullptr};
  TStrings messages;
  TStrings questions;
  // Answers only the question about an extension of another group. The handler reads it at the
  // moment of asking, so a test can change it between two entries.
  bool answer = false;
  TFrameFixture() {
    // The order matters: Pictures is item 0, Text item 1 and All item 2, and tests below address
    // groups by these positions.
    stored.AddGroup("Pictures", "*.jpg;*.png", "Images", "");
    stored.AddGroup("Text", "*.txt", "Texts", "");
    stored.AddGroup("All", "*", "Everything", "");
    frame.OnMessage = [this](const std::string& pText) { messages.push_back(pText); };
    frame.OnAskAssociation = [this](const std::string& pText) {
      questions.push_back(pText);
      return answer;
    };
    // Says yes to every question, so removal and reset go through unless a test sets its own
    // handler.
    frame.OnConfirm = [](const std::string&, const std::string&) { return true; };
    frame.Assign(stored);
  }
  // Reads the rows as shown, in their order on screen. Captions() below reads the list behind
  // them, so only that one sees the hidden catch-all group.
  TStrings Tree() const {
    TStrings out;
    for (int i = 0; i < frame.Tree()->topLevelItemCount(); ++i)
      out.push_back(frame.Tree()->topLevelItem(i)->text(0).toStdString());
    return out;
  }
  // setText replaces the whole field, so text left from a refused entry cannot run into the next
  // one.
  void Type(const char* pExtension) {
    frame.Extensions()->Edit()->setText(pExtension);
    frame.Extensions()->AddButton()->click();
  }
};

TEST(FileGroupEdit, GroupsAddedRenamedAndKept) {
  TFrameFixture f;
  EXPECT_EQ(f.Tree(), (TStrings{"Pictures", "Text"})); // the catch-all stays hidden
  f.frame.AddGroup("pictures");
  EXPECT_EQ(f.messages, TStrings{"A file group named \"pictures\" already exists."});
  f.frame.SelectGroup("Text");
  f.frame.RenameSelectedGroup("TEXT"); // the same name in other letter case
  // The check does not spare the group being renamed: "TEXT" meets its own caption "Text", so a
  // change of letter case alone is refused with a second message.
  EXPECT_EQ(f.messages.size(), 2u);
  EXPECT_EQ(f.Tree(), (TStrings{"Pictures", "Text"}));
  f.frame.RenameSelectedGroup("Documents");
  // The semicolon is dropped from text set by code too, not just from typed keys.
  f.frame.CaptionEdit()->setText("Mus;ic");
  EXPECT_EQ(f.frame.CaptionEdit()->text().toStdString(), "Music");
  f.frame.AddGroup("Music");
  // The tree is sorted by caption: the renamed Text moves from last to first place. The list
  // behind it keeps the order in which groups were added.
  EXPECT_EQ(f.Tree(), (TStrings{"Documents", "Music", "Pictures"}));
  // The frame worked on a copy; the catch-all group is still in it.
  EXPECT_EQ(f.stored.GetItem(1)->GetCaption(), "Text");
  // Three groups assigned plus Music make 4, as a rename adds none. The tree shows three of them.
  EXPECT_EQ(f.frame.FileTypeGroups().Count(), 4);
  EXPECT_TRUE(f.frame.FileTypeGroups().GetGroupByCaption("All"));
}

TEST(FileGroupEdit, ExtensionsChecked) {
  TFrameFixture f;
  f.frame.SelectGroup("Text");
  f.Type("md");
  f.Type("tar.gz");
  f.Type("*.*");
  f.Type("a:b");
  f.Type("TXT"); // already there, case ignored
  // Of the five entries only "md" and "tar.gz" add a mask. "*.*" and "TXT" are dropped silently,
  // so the single message below belongs to "a:b". The masks come back in alphabetical order, not
  // in the order typed.
  EXPECT_EQ(f.frame.SelectedGroup()->GetPatterns().Masks(),
            (TStrings{"*.md", "*.tar.gz", "*.txt"}));
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_NE(f.messages[0].find("invalid characters"), std::string::npos);
  // Another group's extension: asked first; No keeps it out.
  f.Type("jpg");
  ASSERT_EQ(f.questions.size(), 1u);
  EXPECT_NE(f.questions[0].find("*.jpg is already associated to another file group (\"Pictures\")"),
            std::string::npos);
  EXPECT_FALSE(f.frame.SelectedGroup()->GetPatterns().ContainsMask("*.jpg"));
  f.answer = true;
  f.Type("png");
  EXPECT_TRUE(f.frame.SelectedGroup()->GetPatterns().ContainsMask("*.png"));
  // Removing every group empties the extension list.
  f.frame.RemoveSelectedGroup();
  // Works on the group that became selected when the first one went. If removal left no selection,
  // this call would have nothing to remove and the extensions of Pictures would stay listed.
  f.frame.RemoveSelectedGroup();
  EXPECT_EQ(f.frame.Extensions()->Count(), 0);
}

// Gives the captions in list order, with the catch-all group included.
TStrings Captions(const IFileTypeGroups& pGroups) {
  TStrings out;
  for (const auto& group : pGroups.ToArray())
    out.push_back(group->GetCaption());
  return out;
}

// Gives nullptr when no row has exactly this caption, and the first row if several do.
QTreeWidgetItem* Row(QTreeWidget* pTree, const char* pCaption) {
  const QList<QTreeWidgetItem*> found = pTree->findItems(pCaption, Qt::MatchExactly);
  return found.isEmpty() ? nullptr : found.front();
}

/// The in-place editor the tree opened, or nullptr.
QLineEdit* RowEditor(QTreeWidget* pTree) {
  // Qt places the editors of an item view inside its viewport and deletes them later, not at once.
  // A closed editor may therefore still be found here, and the visibility test passes over it.
  for (QLineEdit* edit : pTree->viewport()->findChildren<QLineEdit*>())
    if (edit->isVisible())
      return edit;
  return nullptr;
}

TEST(FileGroupEdit, RenamedInPlaceWithF2UnlessTheNameIsTaken) {
  TFrameFixture f;
  int started = 0, ended = 0, changes = 0;
  f.frame.OnStartEditNode = [&] { ++started; };
  f.frame.OnEndEditNode = [&] { ++ended; };
  f.frame.OnChange = [&] { ++changes; };
  // Needed for RowEditor: a widget counts as visible only while its parents are shown.
  f.frame.show();
  f.frame.SelectGroup("Text");
  QTest::keyClick(f.frame.Tree(), Qt::Key_F2);
  QLineEdit* editor = RowEditor(f.frame.Tree());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(started, 1);
  editor->setText("Documents");
  QTest::keyClick(editor, Qt::Key_Return);
  // Qt's item delegates commit on Enter through a queued call, so the new caption reaches the
  // group only once events are processed.
  QApplication::processEvents();
  EXPECT_EQ(f.Tree(), (TStrings{"Documents", "Pictures"}));
  EXPECT_EQ(f.frame.SelectedGroup()->GetCaption(), "Documents");
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(changes, 1);
  // Another group's name in other letter case: refused, the row keeps its
  // caption.
  f.frame.EditSelectedCaption();
  // Fetched again because each edit opens an editor of its own; the pointer from the first edit
  // may already be dangling.
  editor = RowEditor(f.frame.Tree());
  ASSERT_NE(editor, nullptr);
  editor->setText("PICTURES");
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(f.messages, TStrings{"A file group named \"PICTURES\" already exists."});
  EXPECT_EQ(f.Tree(), (TStrings{"Documents", "Pictures"}));
  // A refused name is no change, so the count stays at 1. The start and end of the edit are still
  // reported in pairs, 2 and 2.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(started, 2);
  EXPECT_EQ(ended, 2);
}

TEST(FileGroupEdit, DescriptionsAreAskedForAndShownAsTheRowsHint) {
  TFrameFixture f;
  std::string answer = "Photos and scans";
  bool accept = true;
  std::string asked;
  // pValue goes both ways: it arrives with the present description, here "Images", and leaves with
  // the new one. The return value decides whether the new text is taken.
  f.frame.OnQueryText = [&](const std::string& pPrompt, std::string& pValue) {
    asked = pPrompt + " [" + pValue + "]";
    pValue = answer;
    return accept;
  };
  f.frame.SelectGroup("Pictures");
  f.frame.EditSelectedDescription();
  EXPECT_EQ(asked, "Please enter a description for the new file group. [Images]");
  EXPECT_EQ(f.frame.SelectedGroup()->GetDescription(), "Photos and scans");
  EXPECT_EQ(f.frame.Tree()->currentItem()->toolTip(0).toStdString(), "Photos and scans");
  accept = false; // cancelled: the text stays
  answer = "other";
  // The handler writes "other" into pValue before it returns false, so this shows that the result
  // counts and not the changed text.
  f.frame.EditSelectedDescription();
  EXPECT_EQ(f.frame.SelectedGroup()->GetDescription(), "Photos and scans");
}

TEST(FileGroupEdit, RemovingAsksFirstAndTheLastGroupClearsTheExtensions) {
  TFrameFixture f;
  TStrings asked;
  // A local flag for the removal question; the fixture's own answer serves the question about
  // associations.
  bool answer = false;
  f.frame.OnConfirm = [&](const std::string& pTitle, const std::string&) {
    asked.push_back(pTitle);
    return answer;
  };
  f.frame.SelectGroup("Text");
  f.frame.RemoveSelectedGroup();
  EXPECT_EQ(asked, TStrings{"Do you really want to delete the file group \"Text\"?"});
  EXPECT_EQ(f.Tree(), (TStrings{"Pictures", "Text"})) << "Cancel keeps it";
  answer = true;
  f.frame.RemoveSelectedGroup();
  EXPECT_EQ(f.Tree(), TStrings{"Pictures"});
  f.frame.ConfirmDelete = false;
  f.frame.RemoveSelectedGroup();
  // One question was declined and one accepted. The third removal ran with ConfirmDelete off and
  // asked nothing, so the count stays at 2.
  EXPECT_EQ(asked.size(), 2u) << "no question without ConfirmDelete";
  EXPECT_TRUE(f.Tree().empty());
  EXPECT_EQ(f.frame.Extensions()->Count(), 0);
  // The hidden catch-all group cannot be selected, so with an empty tree there is nothing left to
  // remove.
  EXPECT_FALSE(f.frame.RemoveButton()->isEnabled());
  // The catch-all group is still in the list.
  EXPECT_EQ(Captions(f.frame.FileTypeGroups()), TStrings{"All"});
}

TEST(FileGroupEdit, ResetGivesTheProgramsGroupsOnlyAfterOk) {
  TFrameFixture f;
  bool answer = false;
  std::string asked;
  f.frame.OnConfirm = [&](const std::string& pTitle, const std::string& pText) {
    asked = pTitle + " / " + pText;
    return answer;
  };
  EXPECT_FALSE(f.frame.ResetToDefault());
  EXPECT_EQ(asked, "Reset file groups? / All file groups will be reset to their defaults.");
  EXPECT_EQ(Captions(f.frame.FileTypeGroups()), (TStrings{"Pictures", "Text", "All"}));
  answer = true;
  // The tree menu's item does the same.
  f.frame.ResetToDefaultAction()->trigger();
  EXPECT_EQ(Captions(f.frame.FileTypeGroups()), Captions(TNVFileTypes()));
  // The row count can equal the list count only because no group of the program is a catch-all,
  // which would be hidden. The loop below checks that.
  EXPECT_EQ(f.Tree().size(), static_cast<size_t>(TNVFileTypes().Count()));
  for (const auto& group : f.frame.FileTypeGroups().ToArray())
    EXPECT_FALSE(group->ContainsAllFilesMask()) << group->GetCaption();
}

TEST(FileGroupEdit, AnExtensionDroppedOnAnotherGroupMovesThere) {
  TFrameFixture f;
  // Added after the fixture has already assigned its groups, so the frame needs a second Assign to
  // see it. From here on "*.png" belongs to both Pictures and Scans.
  f.stored.AddGroup("Scans", "*.png;*.tif", "", "");
  f.frame.Assign(f.stored);
  int changes = 0;
  f.frame.OnChange = [&] { ++changes; };
  f.frame.SelectGroup("Pictures");
  TListViewEx* list = f.frame.Extensions()->ListBox();
  // Makes an extension of the selected group the current one, which is what MoveCurrentPatternTo
  // moves. The text must be in the list, as front() on an empty result is undefined.
  const auto current = [&](const char* pText) {
    list->setCurrentItem(list->findItems(pText, Qt::MatchExactly).front());
  };
  // Onto its own group, or onto a group that has it already: nothing.
  current("*.jpg");
  EXPECT_FALSE(f.frame.MoveCurrentPatternTo(Row(f.frame.Tree(), "Pictures")));
  current("*.png");
  EXPECT_FALSE(f.frame.MoveCurrentPatternTo(Row(f.frame.Tree(), "Scans")));
  EXPECT_EQ(changes, 0);
  // Onto another group: added there, then taken away here.
  current("*.jpg");
  EXPECT_TRUE(f.frame.MoveCurrentPatternTo(Row(f.frame.Tree(), "Text")));
  // One move reports two changes: "*.jpg" added to Text, then removed from Pictures.
  EXPECT_EQ(changes, 2);
  auto masks = [&](const char* pGroup) {
    return f.frame.FileTypeGroups().GetGroupByCaption(pGroup)->GetPatterns().Masks();
  };
  EXPECT_EQ(masks("Text"), (TStrings{"*.jpg", "*.txt"}));
  EXPECT_EQ(masks("Pictures"), TStrings{"*.png"});
  EXPECT_EQ(f.frame.Extensions()->GetStrings(false, false), TStrings{"*.png"});
  // The selection stays on the source group, so the extension list goes on showing what is left
  // there.
  EXPECT_EQ(f.frame.SelectedGroup()->GetCaption(), "Pictures");
}

TEST(FileGroupEdit, TheRowToSelectAndTheTreeMenu) {
  TFrameFixture f;
  // The index takes effect at the next Assign, so it has to be set before it. Row 1 is Text.
  f.frame.SetSelectedFileGroup(1);
  f.frame.Assign(f.stored);
  EXPECT_EQ(f.frame.SelectedGroup()->GetCaption(), "Text");
  EXPECT_EQ(f.frame.Extensions()->GetStrings(false, false), TStrings{"*.txt"});
  f.frame.SetSelectedFileGroup(7); // past the end: the first
  f.frame.Assign(f.stored);
  EXPECT_EQ(f.frame.SelectedGroup()->GetCaption(), "Pictures");
  TStrings items;
  for (QAction* action : f.frame.TreeMenu()->actions())
    items.push_back(action->text().toStdString());
  EXPECT_EQ(items,
            (TStrings{"Edit &Caption", "&Edit Description", "&Remove", "Reset to &default"}));
}

TEST(FileGroupEdit, ASemicolonTypedIsRemovedAndTheBalloonTellsWhyForTwoSeconds) {
  // Declared before the fixture, so the fake clock is in place when the frame is built and is
  // still there when the frame is destroyed.
  test::TFakeUiClockScope clock;
  TFrameFixture f;
  f.frame.show();
  QTest::keyClicks(f.frame.CaptionEdit(), "Mu;s");
  // Key by key: "Mu", then "Mu;" cut back to "Mu", then "Mus". The cursor must stay at the end
  // after the cut, or the "s" would land elsewhere.
  EXPECT_EQ(f.frame.CaptionEdit()->text().toStdString(), "Mus");
  EXPECT_EQ(f.frame.CaptionEdit()->cursorPosition(), 3);
  ASSERT_TRUE(f.frame.SemicolonHint()->isVisible());
  EXPECT_EQ(f.frame.SemicolonHint()->ShownText().toStdString(),
            "A file group definition may not contain a semicolon.");
  // The hint lasts exactly 2000 ms: still there at 1999, gone one step later.
  clock->Advance(1999);
  EXPECT_TRUE(f.frame.SemicolonHint()->isVisible());
  clock->Advance(1);
  EXPECT_FALSE(f.frame.SemicolonHint()->isVisible());
}

// --- The dialog ----------------------------------------------------------------------------

struct TDialogFixture {
  std::shared_ptr<TFileTypeGroups> stored = std::make_shared<TFileTypeGroups>();
  int updates = 0;
  // The getter hands out the shared list itself, and on OK the dialog writes into that same
  // object. The last callback only reports that this has happened.
  TFileGroupsOptionForm form{nullptr, [this] { return stored; }, [this] { ++updates; }};
  TDialogFixture() {
    stored->AddGroup("Pictures", "*.jpg;*.png", "Images", "");
    stored->AddGroup("Text", "*.txt", "Texts", "");
    form.Frame()->OnConfirm = [](const std::string&, const std::string&) { return true; };
    form.Frame()->OnMessage = [](const std::string&) {};
  }
  // Types at the cursor into whatever the field holds, so it relies on the field being empty
  // beforehand.
  void Add(const char* pCaption) {
    QTest::keyClicks(form.Frame()->CaptionEdit(), pCaption);
    QTest::keyClick(form.Frame()->CaptionEdit(), Qt::Key_Return);
  }
};

TEST(FileGroupsDialog, EachShowingEditsAFreshCopyThatOkStores) {
  TDialogFixture f;
  EXPECT_EQ(f.form.windowTitle().toStdString(), "Edit File Groups");
  EXPECT_EQ(f.form.Frame()->Extensions()->AddButton()->text().toStdString(), "&Add File Extension");
  f.form.show();
  ASSERT_EQ(f.form.Frame()->Tree()->topLevelItemCount(), 2);
  // Enter in the name field adds the group; the dialog stays open.
  f.Add("Music");
  EXPECT_TRUE(f.form.isVisible());
  EXPECT_EQ(f.form.Frame()->FileTypeGroups().Count(), 3);
  // Enter in the extension field adds the extension to the new group.
  QTest::keyClicks(f.form.Frame()->Extensions()->Edit(), "mp3");
  QTest::keyClick(f.form.Frame()->Extensions()->Edit(), Qt::Key_Return);
  EXPECT_TRUE(f.form.isVisible());
  f.form.reject();
  EXPECT_EQ(Captions(*f.stored), (TStrings{"Pictures", "Text"}));
  EXPECT_EQ(f.updates, 0);

  f.form.show();
  EXPECT_EQ(f.form.Frame()->FileTypeGroups().Count(), 2) << "the cancelled group is gone";
  f.Add("Music");
  QTest::keyClicks(f.form.Frame()->Extensions()->Edit(), "mp3");
  QTest::keyClick(f.form.Frame()->Extensions()->Edit(), Qt::Key_Return);
  // Enter where nothing else takes it is OK.
  QTest::keyClick(f.form.Frame()->Tree(), Qt::Key_Return);
  EXPECT_FALSE(f.form.isVisible());
  EXPECT_EQ(f.form.result(), QDialog::Accepted);
  // Music comes last because the list keeps the order of adding, while the tree sorts by caption.
  EXPECT_EQ(Captions(*f.stored), (TStrings{"Pictures", "Text", "Music"}));
  EXPECT_EQ(f.stored->GetGroupByCaption("Music")->GetPatterns().Masks(), TStrings{"*.mp3"});
  EXPECT_EQ(f.updates, 1);
  // The stored list holds copies: the dialog's later edits do not reach it.
  f.form.Frame()->FileTypeGroups().GetItem(0)->SetCaption("Changed");
  EXPECT_EQ(f.stored->GetItem(0)->GetCaption(), "Pictures");
}

TEST(FileGroupsDialog, ResetThenCancelLeavesTheStoredGroups) {
  TDialogFixture f;
  f.form.show();
  f.form.DefaultButton()->click();
  EXPECT_EQ(Captions(f.form.Frame()->FileTypeGroups()), Captions(TNVFileTypes()));
  f.form.reject();
  EXPECT_EQ(Captions(*f.stored), (TStrings{"Pictures", "Text"}));
  EXPECT_EQ(f.updates, 0);
}

TEST(FileGroupsDialog, WhileARowIsRenamedEnterAndEscapeBelongToItsEditor) {
  TDialogFixture f;
  // Set before show(), because showing the dialog loads the groups and picks the selected row.
  f.form.SetSelectedGroupCaption("Text");
  f.form.show();
  EXPECT_EQ(f.form.Frame()->SelectedGroup()->GetCaption(), "Text");
  ASSERT_TRUE(f.form.OkButton()->isDefault());
  f.form.Frame()->EditSelectedCaption();
  QLineEdit* editor = RowEditor(f.form.Frame()->Tree());
  ASSERT_NE(editor, nullptr);
  // While the editor is open OK gives up being the default button, so Enter cannot reach it and
  // close the dialog. It is the default again once the edit ends.
  EXPECT_FALSE(f.form.OkButton()->isDefault());
  QTest::keyClick(editor, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_TRUE(f.form.isVisible()) << "Escape closed the editor, not the dialog";
  EXPECT_TRUE(f.form.OkButton()->isDefault());
  f.form.Frame()->EditSelectedCaption();
  editor = RowEditor(f.form.Frame()->Tree());
  ASSERT_NE(editor, nullptr);
  editor->setText("Notes");
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_TRUE(f.form.isVisible()) << "Enter closed the editor, not the dialog";
  EXPECT_EQ(f.form.Frame()->SelectedGroup()->GetCaption(), "Notes");
  f.form.OkButton()->click();
  // A rename keeps the group's place: Notes stands second, where Text was.
  EXPECT_EQ(Captions(*f.stored), (TStrings{"Pictures", "Notes"}));
}

// --- Stored groups that do not read -----------------------------------------------------

/// The program's settings file as written with its default groups, then
/// changed by pDamage and read back by a fresh settings object.
struct TStoredGroups {
  // Must stay the first member: file and written are initialised from it, and members are built in
  // the order of their declaration.
  test::TPrivateConfigHome config{"norvane-groups"};
  std::filesystem::path file;
  std::string written;
  TStoredGroups()
      : file(config.SettingsFolder() / "Settings.xml"), written(config.WriteSettingsFile()) {}
  std::shared_ptr<TGlobalOptions> ReadBack(const std::string& pText) {
    // The temporary stream closes at the end of this statement, so the text is completely on disk
    // before the settings are read.
    std::ofstream(file, std::ios::trunc) << pText;
    return TGlobalOptions::GetInstance();
  }
};

TEST(StoredFileGroups, DamagedGroupsGiveTheDefaultsAndAMessage) {
  TStoredGroups stored;
  ASSERT_NE(stored.written.find("<FileTypes"), std::string::npos) << stored.written;
  // The settings keep their groups sorted by caption.
  const auto sorted = [](TStrings pCaptions) {
    // Works on its own copy, as the parameter is taken by value.
    std::sort(pCaptions.begin(), pCaptions.end());
    return pCaptions;
  };
  const TStrings defaults = sorted(Captions(TNVFileTypes()));
  // [^<]* stops at the next tag, so each caption is matched by itself and not everything from the
  // first to the last.
  const std::regex caption("<Caption>[^<]*</Caption>");
  const struct {
    const char* Name;
    std::string Text;
    bool Defaults;
  } cases[] = {
      // Not one group with a caption: the defaults.
      {"captions emptied", std::regex_replace(stored.written, caption, "<Caption></Caption>"),
       true},
      {"captions gone", std::regex_replace(stored.written, caption, ""), true},
      // The file itself does not read: the defaults (and the file kept aside).
      {"truncated", stored.written.substr(0, stored.written.find("<FileTypes") + 40), true},
      // One group named like another: that one is left out, the rest read.
      {"a caption twice",
       std::regex_replace(stored.written, std::regex("<Caption>Audio</Caption>"),
                          "<Caption>Images</Caption>"),
       false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    // Drops the settings object of the previous round; otherwise GetInstance could return it
    // without reading the changed file.
    TGlobalOptions::FreeInstance();
    // A name before "::" is looked up among namespaces and types only, so the loop variable called
    // test does not hide the namespace here.
    std::shared_ptr<test::TDebugLogCapture> log = test::TDebugLogCapture::Install();
    std::vector<std::string> damaged;
    TVellGlobalOptions::SetOnDamagedSettingsFile(
        [&](const std::string&, const std::string&, const std::string& pReason) {
          damaged.push_back(pReason);
        });
    std::shared_ptr<TGlobalOptions> options = stored.ReadBack(test.Text);
    // The handler refers to damaged, which lives for one round only, so it has to be removed
    // before the round ends.
    TVellGlobalOptions::SetOnDamagedSettingsFile(nullptr);
    log->Uninstall();
    const TStrings read = sorted(Captions(*options->GetFileTypes()));
    if (test.Defaults) {
      EXPECT_EQ(read, defaults);
    } else {
      TStrings expected = defaults;
      // Audio was renamed to Images, a name already taken, so exactly this one group is missing
      // from the defaults.
      std::erase(expected, "Audio");
      EXPECT_EQ(read, expected);
    }
    std::string told;
    for (const std::string& message : log->Messages())
      told += message + "\n";
    for (const std::string& reason : damaged)
      told += reason + "\n";
    // The reason may arrive through the log or through the handler for damaged files, depending on
    // the case, so both are gathered and one text is enough.
    EXPECT_FALSE(told.empty()) << "the user is told";
    // The dialog shows what was read.
    TFileGroupsOptionForm form(nullptr, [&] { return options->GetFileTypes(); }, {});
    form.LoadGroups();
    EXPECT_EQ(form.Frame()->Tree()->topLevelItemCount(), static_cast<int>(read.size()));
  }
}

TEST(StoredFileGroups, AnEmptyStoredListStaysEmpty) {
  TStoredGroups stored;
  // The user removed every group: no item at all is a list of its own.
  std::string empty = stored.written;
  const size_t open = empty.find('>', empty.find("<FileTypes"));
  const size_t close = empty.find("</FileTypes>");
  // Without a separate closing tag there would be nothing to cut between, and the positions used
  // below would be invalid.
  ASSERT_TRUE(open != std::string::npos && close != std::string::npos && open < close);
  // Cuts only what lies between the tags. With ">" at 10 and the closing tag at 25, 14 characters
  // from 11 to 24 go and both tags stay.
  empty.erase(open + 1, close - open - 1);
  ASSERT_NE(empty, stored.written);
  std::shared_ptr<TGlobalOptions> options = stored.ReadBack(empty);
  // A list without items is read as it stands, unlike groups that lost their captions, which bring
  // back the defaults.
  EXPECT_EQ(options->GetFileTypes()->Count(), 0);
}

TEST(FileGroupsDialog, HelpAndF1OpenTheHelpOfItsContext) {
  TDialogFixture f;
  std::vector<int> topics;
  f.form.ShowHelp = [&](int pContext) { topics.push_back(pContext); };
  f.form.show();
  f.form.findChild<QPushButton*>("HelpBtn")->click();
  QTest::keyClick(&f.form, Qt::Key_F1);
  // The same context twice, once from the button and once from F1.
  EXPECT_EQ(topics, (std::vector<int>{40, 40}));
  EXPECT_TRUE(f.form.isVisible());
}

} // namespace
} // namespace norvane::test
