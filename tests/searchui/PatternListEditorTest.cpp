// The pattern list editor: path formatting, duplicates, the unchecked
// prefix both ways, and the extension check of the content-search dialog
// as its before-insert rule.
#include "searchui/PatternGridRules.h"
#include "searchui/PatternManager.h"

#include "presenters/views/ListViewEx.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/ButtonEx.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QCoreApplication>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace norvane::test {
namespace {

using TStrings = std::vector<std::string>;

TEST(PatternListEditor, PathFormattingAndDuplicates) {
  TVellPatternManager editor(nullptr);
  // Stars are added only at an open end. Windows\Temp gains one on both sides, a leading double
  // backslash keeps the start fixed so just the tail gets one, and text that already has its
  // stars, such as *.txt, stays as typed.
  struct TCase {
    const char* Typed;
    const char* Stored;
  } cases[] = {
      {R"(Windows\Temp)", R"(*Windows\Temp*)"},
      {R"(\\server\share)", R"(\\server\share*)"},
      {R"(*\cache\*)", R"(*\cache\*)"},
      {"*.txt", "*.txt"},
  };
  for (const TCase& c : cases) {
    // Emptying the list before each round makes the count of 1 below speak for this case alone.
    editor.Clear();
    editor.AddString(c.Typed, true);
    ASSERT_EQ(editor.Count(), 1) << c.Typed;
    EXPECT_EQ(editor.GetStrings(false, false), TStrings{c.Stored}) << c.Typed;
  }
  // An existing pattern (case ignored) is only checked again.
  editor.Assign({"<||*.TXT", "*.doc"}, true);
  editor.AddString("*.txt", true);
  // The row keeps its first spelling, *.TXT, and loses the prefix because adding the duplicate
  // turned its check on.
  EXPECT_EQ(editor.GetStrings(false, true), (TStrings{"*.TXT", "*.doc"}));
}

TEST(PatternListEditor, UncheckedPrefixBothWays) {
  TVellPatternManager editor(nullptr);
  int changes = 0;
  editor.OnChange = [&] { ++changes; };
  // Three inputs cover the parsing: a plain pattern is checked, the <|| prefix makes an unchecked
  // one, and blanks around a pattern are trimmed.
  editor.Assign({"*.a", "<||*.b", "  *.c  "}, true);
  EXPECT_EQ(changes, 0); // loading is no change of the user's
  EXPECT_EQ(editor.CheckedCount(), 2);
  // The first argument limits the result to checked patterns, the second writes the <|| prefix
  // before unchecked ones. With only checked patterns asked for, no prefix can appear.
  EXPECT_EQ(editor.GetStrings(false, true), (TStrings{"*.a", "<||*.b", "*.c"}));
  EXPECT_EQ(editor.GetStrings(false, false), (TStrings{"*.a", "*.b", "*.c"}));
  EXPECT_EQ(editor.GetStrings(true, true), (TStrings{"*.a", "*.c"}));
  // Unlike Assign, a check set from code does call OnChange.
  editor.SetChecked(1, true);
  EXPECT_EQ(changes, 1);
  // Without the duplicate check the same text may stand twice.
  editor.AddStrings({"*.a"}, false);
  EXPECT_EQ(editor.Count(), 4);
  // After the batch duplicates are refused again.
  editor.AddString("*.A", true);
  // The false given to AddStrings held for that call only: *.A matches *.a with case ignored, so
  // the count stays at 4.
  EXPECT_EQ(editor.Count(), 4);
}

TEST(PatternListEditor, ContentSearchExtensionCheck) {
  TVellPatternManager editor(nullptr);
  std::vector<std::string> messages;
  // The rule gets the text by reference and may rewrite it before it is stored; setting pReject
  // keeps it out of the list.
  editor.OnBeforeInsertNewPattern = [&](std::string& pInsert, bool& pReject) {
    const TExtensionResult checked = NormaliseExtension(pInsert);
    if (checked.Check == TExtensionCheck::ecInvalidCharacters)
      messages.emplace_back(cInvalidExtensionMessage);
    // Every result but ecAccepted is refused, yet only invalid characters leave a message, so
    // other refusals are silent.
    pReject = checked.Check != TExtensionCheck::ecAccepted;
    pInsert = checked.Normalised;
  };
  // With path formatting off, the stored text is what the extension rule produced and nothing
  // else.
  editor.AutoFormatForPaths = false;
  editor.SetSorted(true);
  // Typed through the field, as the user does.
  for (const char* typed : {"txt", "tar.gz", "*", "*.*", "a|b", ".log"}) {
    editor.Edit()->setText(typed);
    editor.AddButton()->click();
  }
  // Of the six typed texts three are stored, in sorted rather than typed order: txt becomes *.txt
  // and .log becomes *.log. The other three leave no row, and just one of them leaves a message.
  EXPECT_EQ(editor.GetStrings(false, false), (TStrings{"*.log", "*.tar.gz", "*.txt"}));
  EXPECT_EQ(messages.size(), 1u);
  // The default list passes the check whole.
  editor.Assign(SplitAndNormaliseExtensions(DefaultFileContentIncludes()), true);
  EXPECT_GE(editor.IndexOf("*.htaccess"), 0);
  EXPECT_EQ(editor.IndexOf("*.*h"), -1);
  // The count is still the 1 from the typed texts, so loading the defaults added no message.
  EXPECT_TRUE(messages.size() == 1u);
}

// Reads the file whole, byte order mark included. A file that cannot be opened gives an empty
// string, so a missing export shows up as a failed comparison.
std::string ReadFile(const std::filesystem::path& pPath) {
  std::ifstream in(pPath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PatternListEditor, ExportAndImportByExtension) {
  TVellPatternManager editor(nullptr);
  editor.AutoFormatForPaths = false;
  editor.Assign({"*.a", "<||*.b", "with blank"}, true);
  // The process id in the name keeps test runs going on at the same time out of each other's
  // files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("norvane-list-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string error;
  // One pattern a line, any letter case of the extension; unchecked ones
  // without their prefix, or left out.
  ASSERT_TRUE(editor.ExportToFile((dir / "all.TXT").string(), false, error)) << error;
  EXPECT_EQ(ReadFile(dir / "all.TXT"), "*.a\n*.b\nwith blank\n");
  ASSERT_TRUE(editor.ExportToFile((dir / "checked.txt").string(), true, error)) << error;
  EXPECT_EQ(ReadFile(dir / "checked.txt"), "*.a\nwith blank\n");
  const std::string separator = SystemListSeparator();
  ASSERT_TRUE(editor.ExportToFile((dir / "all.csv").string(), false, error)) << error;
  // The CSV form is a single line without a closing newline, opened by the UTF-8 byte order mark.
  // The separator comes from the system, so the expected text is built with it, and the pattern
  // holding a blank is quoted.
  EXPECT_EQ(ReadFile(dir / "all.csv"),
            "\xEF\xBB\xBF*.a" + separator + "*.b" + separator + "\"with blank\"");

  // Each form reads back into the same patterns, all checked.
  for (const char* name : {"all.TXT", "all.csv", "all.xml", "all"}) {
    // The text and CSV files exist from the steps above; the XML file and the one without an
    // extension are written here, just before they are read.
    if (std::string(name).find('.') == std::string::npos || std::string(name) == "all.xml") {
      ASSERT_TRUE(editor.ExportToFile((dir / name).string(), false, error)) << error;
    }
    TVellPatternManager other(nullptr);
    // The old entry must be gone after the import, which shows that importing replaces the list
    // instead of adding to it.
    other.Assign({"old"}, true);
    int changes = 0;
    other.OnChange = [&] { ++changes; };
    ASSERT_TRUE(other.ImportFromFile((dir / name).string(), error)) << name << ": " << error;
    EXPECT_EQ(other.GetStrings(false, true), (TStrings{"*.a", "*.b", "with blank"})) << name;
    // A whole import counts as one change, however many patterns it brings, whereas Assign reports
    // none.
    EXPECT_EQ(changes, 1) << name;
  }

  // A file that cannot be read: an error, and nothing changes.
  TVellPatternManager other(nullptr);
  other.Assign({"old"}, true);
  EXPECT_FALSE(other.ImportFromFile((dir / "missing.xml").string(), error));
  EXPECT_FALSE(error.empty());
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // import opens the file.
  std::ofstream(dir / "broken.xml") << "<?xml version=\"1.0\"?><GlobalOptions><x";
  EXPECT_FALSE(other.ImportFromFile((dir / "broken.xml").string(), error));
  EXPECT_EQ(other.GetStrings(false, true), TStrings{"old"});
  // Nor does a settings file without a list.
  std::ofstream(dir / "other.xml")
      << "<?xml version=\"1.0\"?><GlobalOptions><A>1</A></GlobalOptions>";
  EXPECT_FALSE(other.ImportFromFile((dir / "other.xml").string(), error));
  EXPECT_EQ(other.GetStrings(false, true), TStrings{"old"});
  // An empty text file empties the list.
  std::ofstream(dir / "empty.txt").flush();
  ASSERT_TRUE(other.ImportFromFile((dir / "empty.txt").string(), error)) << error;
  EXPECT_EQ(other.Count(), 0);
  std::filesystem::remove_all(dir);
}

// Turns a menu into comparable text, with a dash for a separator and "(off)" after a disabled
// entry, so one comparison covers order, wording and state.
std::vector<std::string> EditorMenuTexts(QMenu* pMenu) {
  std::vector<std::string> texts;
  for (QAction* action : pMenu->actions())
    texts.push_back(action->isSeparator()
                        ? "-"
                        : action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
  return texts;
}

TEST(PatternListEditor, ContextMenuAndKeys) {
  TVellPatternManager editor(nullptr);
  // With an empty list there is nothing to edit, check or export, so only the import is enabled.
  EXPECT_EQ(EditorMenuTexts(editor.ListPopupMenu()),
            (TStrings{"Edit Pattern (off)", "Re&move (off)", "-", "Check (off)", "Uncheck (off)",
                      "-", "&Import...", "&Export... (off)"}));
  editor.Assign({"*.a", "*.b", "*.c"}, true);
  editor.ListBox()->setCurrentItem(editor.ListBox()->topLevelItem(1));
  QMenu* menu = editor.ListPopupMenu();
  EXPECT_EQ(EditorMenuTexts(menu), (TStrings{"Edit Pattern", "Re&move", "-", "Check", "Uncheck", "-",
                                       "&Import...", "&Export..."}));
  // Separators count as actions too: 0 edit, 1 remove, 2 separator, 3 check, 4 uncheck.
  menu->actions()[4]->trigger(); // "Uncheck"
  EXPECT_EQ(editor.GetStrings(false, true), (TStrings{"*.a", "<||*.b", "*.c"}));
  // The field shows the pattern picked in the list.
  EXPECT_EQ(editor.Edit()->text().toStdString(), "*.b");

  // F2 edits in place; Delete removes; after the last one the one before
  // it is current.
  editor.show();
  QTest::keyClick(editor.ListBox(), Qt::Key_F2);
  // The item view creates its in-place editor as a child of the viewport, so the search starts
  // there and cannot find the editor's own entry field.
  QLineEdit* inPlace = editor.ListBox()->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(inPlace, nullptr);
  EXPECT_EQ(inPlace->text().toStdString(), "*.b");
  editor.ListBox()->setCurrentItem(editor.ListBox()->topLevelItem(2)); // ends the edit
  QTest::keyClick(editor.ListBox(), Qt::Key_Delete);
  EXPECT_EQ(editor.GetStrings(false, false), (TStrings{"*.a", "*.b"}));
  // Row 2 was the last one, so after its removal row 1, *.b, becomes current.
  EXPECT_EQ(editor.ListBox()->indexOfTopLevelItem(editor.ListBox()->currentItem()), 1);

  // Without check boxes and without editing those entries are not offered.
  TVellPatternManager plain(nullptr);
  plain.ShowCheckBoxes = false;
  plain.SetAllowEdit(false);
  plain.Assign({"<||*.x"}, true);
  EXPECT_EQ(EditorMenuTexts(plain.ListPopupMenu()),
            (TStrings{"Re&move (off)", "-", "&Import...", "&Export..."}));
  // With check boxes hidden the prefix is still stripped, but the pattern counts as checked, so it
  // is returned even when only checked ones are asked for.
  EXPECT_EQ(plain.GetStrings(true, true), TStrings{"*.x"});
}

TEST(PatternListEditor, APatternMovedInTheListIsAChange) {
  TVellPatternManager editor(nullptr);
  editor.Assign({"*.a", "*.b", "*.c"}, true);
  EXPECT_EQ(editor.ListBox()->dragDropMode(), QAbstractItemView::NoDragDrop);
  editor.SetAllowDragAndDrop(true);
  EXPECT_EQ(editor.ListBox()->dragDropMode(), QAbstractItemView::InternalMove);
  EXPECT_TRUE(editor.ListBox()->topLevelItem(0)->flags() & Qt::ItemIsDragEnabled);
  // Dropped between rows, never into one.
  EXPECT_FALSE(editor.ListBox()->topLevelItem(0)->flags() & Qt::ItemIsDropEnabled);
  int changes = 0;
  // The hook is set after loading and after switching on dragging, so the counter sees the move
  // alone.
  editor.OnChange = [&] { ++changes; };
  // What a drop inside the list does to its rows: the row taken out and put
  // back at its new place, told as one change once the drop is done.
  TListViewEx& list = *editor.ListBox();
  // Taking an item hands its ownership to the caller and inserting gives it back. Row 2 moves to
  // row 0, turning a, b, c into c, a, b.
  list.insertTopLevelItem(0, list.takeTopLevelItem(2));
  // Pending events must run before the counter is read, since the change is told only once the
  // move is complete.
  QCoreApplication::processEvents();
  EXPECT_EQ(editor.GetStrings(false, false), (TStrings{"*.c", "*.a", "*.b"}));
  EXPECT_EQ(changes, 1);
}

TEST(PatternListEditor, TheListIsTheSortableListViewAndASortedOneKeepsItsOrder) {
  TVellPatternManager editor(nullptr);
  TListViewEx& list = *editor.ListBox();
  EXPECT_TRUE(list.isHeaderHidden());
  EXPECT_EQ(list.columnCount(), 1);
  EXPECT_EQ(list.SortColumn(), -1) << "not sorted: no sort column";
  editor.SetSorted(true);
  EXPECT_EQ(list.SortColumn(), 0);
  int changes = 0;
  editor.OnChange = [&] { ++changes; };
  editor.Assign({"*.txt", "*.doc", "<||*.log"}, true);
  // Sorting goes by the pattern, not by the prefix: the character < comes after *, so with the
  // prefix counted *.log would stand last instead of second.
  EXPECT_EQ(editor.GetStrings(false, true), (TStrings{"*.doc", "<||*.log", "*.txt"}));
  // A new one takes its place in the order; each addition is one change.
  changes = 0;
  // Although 0 is passed as the last argument, the sorted list puts *.md at index 2, between *.log
  // and *.txt.
  editor.AddString("*.md", true, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(editor.GetStrings(false, false), (TStrings{"*.doc", "*.log", "*.md", "*.txt"}));
  EXPECT_EQ(changes, 1);
  // Ctrl+A selects every pattern, as the list view does.
  editor.show();
  list.setFocus();
  QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
  for (int i = 0; i < editor.Count(); ++i)
    EXPECT_TRUE(editor.GetSelected(i)) << i;
  editor.SetSorted(false);
  EXPECT_EQ(list.SortColumn(), -1);
}

TEST(PatternListEditor, DelimitedTextAndPrefixEdges) {
  TVellPatternManager editor(nullptr);
  editor.AutoFormatForPaths = false;
  editor.Delimiter = ',';
  editor.Assign({"a", "<||b,c", "d\"e"}, true);
  // An entry holding the delimiter or a quote is wrapped in quotes and its inner quotes are
  // doubled. The <|| prefix goes inside the quotes, as part of the entry.
  EXPECT_EQ(editor.DelimitedText(), "a,\"<||b,c\",\"d\"\"e\"");
  TVellPatternManager other(nullptr);
  other.AutoFormatForPaths = false;
  other.Delimiter = ',';
  other.SetDelimitedText(editor.DelimitedText());
  // Comparing with prefixes shows that the check states survive the round trip as well as the
  // texts.
  EXPECT_EQ(other.GetStrings(false, true), editor.GetStrings(false, true));
  // The prefix alone: an empty unchecked pattern.
  editor.Assign({"<||"}, true);
  ASSERT_EQ(editor.Count(), 1);
  EXPECT_EQ(editor.GetItem(0), "");
  EXPECT_FALSE(editor.GetChecked(0));
}

TEST(PatternListEditor, RewrittenIntoAnExistingPattern) {
  TVellPatternManager editor(nullptr);
  editor.Assign({"<||*.jpg"}, true);
  std::vector<std::string> inserted;
  // The rule turns jpg into a pattern that is already listed and leaves the reject flag alone, so
  // the insertion goes on.
  editor.OnBeforeInsertNewPattern = [](std::string& pInsert, bool&) { pInsert = "*.jpg"; };
  editor.OnAfterInsertNewPattern = [&](const std::string& pText) { inserted.push_back(pText); };
  editor.AddString("jpg", true);
  // Duplicates are looked up after the rewrite: jpg itself is not in the list, *.jpg is. The
  // existing row is checked instead of a second one being added, and the after-insert hook still
  // runs once, with the rewritten text.
  EXPECT_EQ(editor.Count(), 1);
  EXPECT_TRUE(editor.GetChecked(0));
  EXPECT_EQ(inserted, TStrings{"*.jpg"});
}

TEST(PatternListEditor, EnterInTheFieldAddsAndKeepsTheDialogOpen) {
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  auto* editor = new TVellPatternManager(&dialog);
  layout->addWidget(editor);
  auto* ok = new QPushButton("OK", &dialog);
  // A default button is what Return normally presses in a dialog. If the field let the key
  // through, OK would accept and close the dialog.
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  layout->addWidget(ok);
  dialog.show();
  QTest::keyClicks(editor->Edit(), "*.md");
  QTest::keyClick(editor->Edit(), Qt::Key_Return);
  EXPECT_EQ(editor->GetStrings(false, false), TStrings{"*.md"});
  EXPECT_TRUE(dialog.isVisible());
  // Accepting would have set the result to 1; 0 is the value a dialog has before it is finished.
  EXPECT_EQ(dialog.result(), 0);
}

TEST(PatternListEditor, ShowPatternDialogReturnsCheckedOrPrefixed) {
  TStrings patterns{"*.a", "*.b"};
  // Runs while the dialog is open: it finds the editor by its type, unchecks the second pattern
  // and accepts, which lets the blocked call return.
  auto uncheckSecond = [](QWidget* pDialog) {
    auto* editor = pDialog->findChild<TVellPatternManager*>();
    ASSERT_NE(editor, nullptr);
    editor->SetChecked(1, false);
    static_cast<QDialog*>(pDialog)->accept();
  };
  // The action has to be registered before the dialog opens, because the call that shows it does
  // not return until the dialog is closed. It is registered anew for each dialog.
  WhenModalShows(uncheckSecond);
  ASSERT_TRUE(TVellPatternManager::ShowPatternDialog(patterns, "Patterns:", false));
  EXPECT_EQ(patterns, (TStrings{"*.a", "<||*.b"}));
  WhenModalShows(uncheckSecond);
  // This round starts from the result of the one before, with *.b already unchecked. Passing true
  // drops unchecked patterns instead of marking them with the prefix.
  ASSERT_TRUE(TVellPatternManager::ShowPatternDialog(patterns, "Patterns:", true));
  EXPECT_EQ(patterns, TStrings{"*.a"});
  WhenModalShows([](QWidget* pDialog) { static_cast<QDialog*>(pDialog)->reject(); });
  // On cancel the function returns false and the caller's list keeps its contents.
  EXPECT_FALSE(TVellPatternManager::ShowPatternDialog(patterns, "Patterns:", true));
  EXPECT_EQ(patterns, TStrings{"*.a"});
}

} // namespace
} // namespace norvane::test
