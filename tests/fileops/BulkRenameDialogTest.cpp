// The bulk rename window as its user drives it: the preview while typing and
// after a sort, a run and its undo in a real folder, the refusal of names
// that collide, rule sets loaded whole, and the stand-alone path list.
#include "fileops/BulkRenameDialog.h"
#include "settings/FileManagerMenus.h"
#include "tests/fileops/BulkRenameTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QMimeData>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QItemSelectionModel>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using C = TRenamingConfiguration;

struct TMessage {
  std::string Upper, Lower;
  bool Error;
};

class BulkRenameDialog : public fileopstest::TBulkRenameFolderTest {
protected:
  void SetUp() override {
    fDialog = std::make_unique<TRenamerDialog>();
    fDialog->OnShowMessage = [this](const std::string& pUpper, const std::string& pLower,
                                    bool pError) { fMessages.push_back({pUpper, pLower, pError}); };
  }
  void TearDown() override { fDialog.reset(); }
  /// Waits for the preview of the current rules (a bound only a hang reaches).
  void WaitForPreview() {
    ASSERT_TRUE(QTest::qWaitFor([this] { return !fDialog->IsComputing(); }, 120000));
  }

  std::unique_ptr<TRenamerDialog> fDialog;
  std::vector<TMessage> fMessages;
};

TEST_F(BulkRenameDialog, SerialNumbersFollowTheOrderOfADescendingSortByName) {
  fDialog->LoadPaths({Make("a.txt"), Make("b.txt")});
  fDialog->SetRules({C::CreateSequenceRuleConfiguration(1, 1, 0, true, TRenamingScope::FileNameOnly, true)});
  WaitForPreview();
  EXPECT_THAT(fDialog->NewNames(), testing::ElementsAre("1a.txt", "2b.txt"));
  fDialog->SortByColumn(0, true);
  WaitForPreview();
  EXPECT_EQ(fDialog->Items().Items()[0].Name(), "b.txt");
  EXPECT_THAT(fDialog->NewNames(), testing::ElementsAre("1b.txt", "2a.txt"));
}

TEST_F(BulkRenameDialog, TypingIntoTheEmptyEditorAddsARuleAndExecuteWaitsForItsPreview) {
  fDialog->LoadPaths({Make("photo one.jpg"), Make("photo two.jpg")});
  WaitForPreview();
  EXPECT_FALSE(fDialog->ExecuteButton()->isEnabled()) << "no rule yet";
  fDialog->show();
  QTest::keyClicks(fDialog->SearchEdit(), "photo ");
  ASSERT_EQ(fDialog->Rules().size(), 1u);
  EXPECT_EQ(fDialog->RuleList()->count(), 1);
  // Until the names of this rule are computed there is nothing to execute.
  EXPECT_TRUE(fDialog->IsComputing());
  EXPECT_FALSE(fDialog->ExecuteButton()->isEnabled());
  WaitForPreview();
  EXPECT_TRUE(fDialog->ExecuteButton()->isEnabled());
  EXPECT_THAT(fDialog->NewNames(), testing::ElementsAre("one.jpg", "two.jpg"));
  // Further typing changes the same rule.
  QTest::keyClicks(fDialog->ReplaceEdit(), "p_");
  EXPECT_EQ(fDialog->Rules().size(), 1u);
  WaitForPreview();
  EXPECT_THAT(fDialog->NewNames(), testing::ElementsAre("p_one.jpg", "p_two.jpg"));
  // Unchecking the rule removes its effect and disables Execute.
  fDialog->RuleList()->item(0)->setCheckState(Qt::Unchecked);
  WaitForPreview();
  EXPECT_THAT(fDialog->NewNames(), testing::ElementsAre("photo one.jpg", "photo two.jpg"));
  EXPECT_FALSE(fDialog->ExecuteButton()->isEnabled());
}

TEST_F(BulkRenameDialog, RulesApplyInListOrderAndTheKeysMoveAndDeleteThem) {
  fDialog->LoadPaths({Make("x")});
  fDialog->SetRules({C::CreateInsertRuleConfiguration("A", 1, true, TRenamingScope::FileNameOnly, true),
                     C::CreateInsertRuleConfiguration("B", 1, true, TRenamingScope::FileNameOnly, true)});
  WaitForPreview();
  EXPECT_THAT(fDialog->NewNames(), testing::ElementsAre("BAx"));
  fDialog->show();
  fDialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(fDialog.get()));
  fDialog->RuleList()->setCurrentRow(0);
  QTest::keyClick(fDialog->RuleList(), Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(fDialog->RuleList()->currentRow(), 1);
  WaitForPreview();
  EXPECT_THAT(fDialog->NewNames(), testing::ElementsAre("ABx"));
  QTest::keyClick(fDialog->RuleList(), Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
  ASSERT_EQ(fDialog->Rules().size(), 1u);
  WaitForPreview();
  EXPECT_THAT(fDialog->NewNames(), testing::ElementsAre("Bx"));
}

TEST_F(BulkRenameDialog, TheFullReportListsEveryItemOrTheSelectedRows) {
  const std::string a = Make("a;1.txt"), b = Make("b.txt"), c = Make("c.txt");
  fDialog->LoadPaths({a, b, c});
  fDialog->SetRules({C::CreateReplaceRuleConfiguration("a", "=x", TRenamingScope::FileNameOnly, false, true)});
  WaitForPreview();
  const std::string folder = fDir.Path() + "/";
  EXPECT_EQ(fDialog->FullReport("  ", false),
            a + "  ->  " + folder + "=x;1.txt\r\n" + b + "  =  " + b + "\r\n" + c + "  =  " + c);
  EXPECT_EQ(fDialog->FullReport(";", true).substr(0, a.size() + 2), "\"" + a + "\"");
  // Two selected rows: only those.
  auto* selection = fDialog->PreviewList()->selectionModel();
  auto* model = fDialog->PreviewList()->model();
  selection->select(model->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  selection->select(model->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(fDialog->FullReport("  ", false), b + "  =  " + b + "\r\n" + c + "  =  " + c);
}

TEST_F(BulkRenameDialog, ExecuteAndUndoRestoreEveryName) {
  fDialog->LoadPaths({Make("x1.txt"), Make("x2.txt"), Make("x3.txt")});
  const std::string before = Listing();
  fDialog->SetRules({C::CreateReplaceRuleConfiguration("x", "renamed-", TRenamingScope::FileNameOnly, false, true)});
  WaitForPreview();
  ASSERT_TRUE(fDialog->CanExecute());
  fDialog->Execute();
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_EQ(fMessages[0].Upper, "Rename operation finished");
  EXPECT_EQ(fMessages[0].Lower, "3 out of 3 items were renamed");
  EXPECT_TRUE(fs::exists((fDir / "renamed-2.txt")));
  EXPECT_NE(Listing(), before);
  EXPECT_TRUE(fDialog->UndoButton()->isEnabled());
  fDialog->Undo();
  EXPECT_EQ(Listing(), before);
  EXPECT_FALSE(fDialog->UndoButton()->isEnabled());
  EXPECT_EQ(fMessages.size(), 1u) << "no error";
}

TEST_F(BulkRenameDialog, TwoFilesGivenOneNameAreRefusedWithAMessage) {
  fDialog->LoadPaths({Make("a-1.txt", "1"), Make("a-2.txt", "2")});
  const std::string before = Listing();
  fDialog->SetRules({C::CreateDeletionRuleConfiguration("", 2, 2, true, TRenamingScope::FileNameOnly, false, true)});
  WaitForPreview();
  EXPECT_THAT(fDialog->NewNameStates(),
              testing::ElementsAre(TNewNameState::nsDuplicate, TNewNameState::nsDuplicate));
  fDialog->Execute();
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_TRUE(fMessages[0].Error);
  EXPECT_EQ(fMessages[0].Upper, "Nothing was renamed");
  EXPECT_THAT(fMessages[0].Lower, testing::HasSubstr("a-1.txt -> a.txt"));
  EXPECT_EQ(Listing(), before);
  EXPECT_FALSE(fDialog->CanUndo());
}

TEST_F(BulkRenameDialog, ARuleSetLoadsWholeOrNotAtAllAndUnlinksTheEditor) {
  fDialog->SetRules({C::CreateInsertRuleConfiguration("a", 1, true, TRenamingScope::FileNameOnly, true)});
  fDialog->show();
  QTest::keyClicks(fDialog->SearchEdit(), "q");
  ASSERT_EQ(fDialog->Rules().size(), 2u);
  const std::string good = (fDir / "rules.xml");
  const std::string bad = (fDir / "bad.xml");
  ASSERT_TRUE(fDialog->SaveRulesToFile(good));
  std::ofstream(bad) << "<RenamingConfigurations><Item><RenamingType>9";
  const TRenamingConfigurations kept = fDialog->RuleConfigurations();
  EXPECT_EQ(fDialog->LoadRulesFromFile(bad), 0);
  EXPECT_EQ(fDialog->RuleConfigurations(), kept);
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_EQ(fMessages[0].Upper, "0 rules were imported from file: \"" + bad + "\".");

  fDialog->SetRules({});
  EXPECT_EQ(fDialog->LoadRulesFromFile(good), 2);
  EXPECT_EQ(fDialog->RuleConfigurations(), kept);
  // The editor shows no rule of the old list: typing adds a new one
  // instead of changing a rule that is gone.
  QTest::keyClicks(fDialog->SearchEdit(), "z");
  EXPECT_EQ(fDialog->Rules().size(), 3u);
}

TEST_F(BulkRenameDialog, APathListInUtf8AddsItsPaths) {
  const std::string umlaut = Make("\xC3\xBC" "ber.txt");
  const std::string plain = Make("plain.txt");
  const std::string list = (fDir / "list.txt");
  std::ofstream(list, std::ios::binary) << "\xEF\xBB\xBF\"" << umlaut << "\"\r\n\r\n  " << plain
                                        << "  \r\n";
  ASSERT_TRUE(fDialog->ImportPathList(list));
  EXPECT_THAT(fDialog->Items().Paths(), testing::ElementsAre(umlaut, plain));
  EXPECT_FALSE(fDialog->ImportPathList((fDir / "missing.txt")));
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_EQ(fMessages[0].Upper, "Import failed.");
  EXPECT_EQ(fDialog->Items().Size(), 2u);
}

/// The paths the stand-alone start's window lists for pArguments (it is
/// closed at once); pOther is a dialog of the test, not that window.
std::vector<std::string> StandAloneStartShows(const std::vector<std::string>& pArguments,
                                              const TRenamerDialog* pOther) {
  std::vector<std::string> shown;
  QTimer::singleShot(0, [&] {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<TRenamerDialog*>(window);
          dialog && dialog->isVisible() && dialog != pOther) {
        shown = dialog->Items().Paths();
        dialog->close();
      }
  });
  EXPECT_TRUE(TRenamerDialog::HandleCommandLineParameters(pArguments));
  return shown;
}

TEST_F(BulkRenameDialog, TheStandAloneStartListsThePathsOfItsPathList) {
  const std::string umlaut = Make("gr\xC3\xBC\xC3\x9F.txt");
  const std::string plain = Make("two.txt");
  const std::string list = (fDir / "list.txt");
  std::ofstream(list, std::ios::binary) << "\"" << umlaut << "\"\n\n" << plain << "\n";
  EXPECT_THAT(StandAloneStartShows({"norvane", "--RENAMER", "--IMPORT", list}, fDialog.get()),
              testing::ElementsAre(umlaut, plain));
  EXPECT_FALSE(TRenamerDialog::HandleCommandLineParameters({"norvane", "/tmp"}));
}

TEST_F(BulkRenameDialog, TheStandAloneStartDeletesAHandedOverListAfterReadingIt) {
  const std::string path = Make("one.txt");
  const fs::path runtime = fs::path(fDir / "runtime");
  fs::create_directories(runtime);
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = before ? before : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const std::string handedOver = WritePathListFile({path}, runtime.string());
  const std::string own = (runtime / "my-list.txt").string();
  std::ofstream(own, std::ios::binary) << "\"" << path << "\"\r\n";
  for (const std::string& list : {handedOver, own}) {
    EXPECT_THAT(StandAloneStartShows({"norvane", "/RENAMER", "/IMPORT", list}, fDialog.get()),
                testing::ElementsAre(path))
        << list;
  }
  if (before)
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(fs::exists(handedOver));
  // The user's own list named after the switch stays.
  EXPECT_TRUE(fs::exists(own));
}

/// The URL list a file manager drags (text/uri-list).
std::unique_ptr<QMimeData> UriList(const std::vector<std::string>& pUrls) {
  auto data = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const std::string& url : pUrls)
    urls << QUrl(QString::fromStdString(url));
  data->setUrls(urls);
  return data;
}

TEST_F(BulkRenameDialog, FilesDroppedFromAFileManagerAreAddedAndPreviewed) {
  const std::string known = Make("known.txt");
  const std::string dropped = Make("dropped one.txt");
  std::filesystem::create_directory(fDir / "a folder");
  fDialog->LoadPaths({known});
  fDialog->SetRules({C::CreateInsertRuleConfiguration("new-", 1, true, TRenamingScope::FileNameOnly, true)});
  WaitForPreview();
  QWidget* viewport = fDialog->PreviewList()->viewport();
  const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
  const QPoint at(10, 10);

  // A web link names nothing to rename: the list refuses it.
  auto web = UriList({"https://example.org/a.txt"});
  QDragEnterEvent refused(at, actions, web.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &refused);
  EXPECT_FALSE(refused.isAccepted());

  auto files = UriList({QUrl::fromLocalFile(QString::fromStdString(dropped)).toString().toStdString(),
                        QUrl::fromLocalFile(QString::fromStdString(fDir / "a folder")).toString().toStdString(),
                        QUrl::fromLocalFile(QString::fromStdString(known)).toString().toStdString(),
                        "https://example.org/b.txt"});
  QDragEnterEvent enter(at, actions, files.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent move(at, actions, files.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
  EXPECT_TRUE(move.isAccepted());
  EXPECT_EQ(move.dropAction(), Qt::MoveAction) << "shown as a move";
  QDropEvent drop(QPointF(at), actions, files.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &drop);
  EXPECT_TRUE(drop.isAccepted());
  // The source keeps its files: a move reported back could delete them.
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction);

  EXPECT_THAT(fDialog->Items().Paths(), testing::ElementsAre(known, dropped, fDir / "a folder"));
  EXPECT_EQ(fDialog->PreviewList()->model()->rowCount(), 3);
  WaitForPreview();
  EXPECT_THAT(fDialog->NewNames(),
              testing::ElementsAre("new-known.txt", "new-dropped one.txt", "new-a folder"));
}

TEST_F(BulkRenameDialog, DraggingARuleRowReordersTheRulesAndThePreview) {
  fDialog->LoadPaths({Make("x")});
  fDialog->SetRules({C::CreateInsertRuleConfiguration("A", 1, true, TRenamingScope::FileNameOnly, true),
                     C::CreateInsertRuleConfiguration("B", 1, true, TRenamingScope::FileNameOnly, true),
                     C::CreateInsertRuleConfiguration("C", 1, true, TRenamingScope::FileNameOnly, true)});
  WaitForPreview();
  EXPECT_THAT(fDialog->NewNames(), testing::ElementsAre("CBAx"));
  QListWidget* list = fDialog->RuleList();
  EXPECT_EQ(list->dragDropMode(), QAbstractItemView::InternalMove);
  const auto texts = [&] {
    std::vector<std::string> rows, rules;
    for (int row = 0; row < list->count(); ++row)
      rows.push_back(list->item(row)->text().toStdString());
    for (const auto& rule : fDialog->Rules())
      rules.push_back(rule->ToString());
    EXPECT_EQ(rows, rules) << "rows and rules in one order";
    return rules;
  };
  const std::vector<std::string> before = texts();
  // The list's drop moves a dragged row with moveRow: the first rule to the end.
  ASSERT_TRUE(list->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3));
  EXPECT_THAT(texts(), testing::ElementsAre(before[1], before[2], before[0]));
  WaitForPreview();
  EXPECT_THAT(fDialog->NewNames(), testing::ElementsAre("ACBx"));
  // The last rule to the top.
  ASSERT_TRUE(list->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0));
  EXPECT_THAT(texts(), testing::ElementsAre(before[0], before[1], before[2]));
  WaitForPreview();
  EXPECT_THAT(fDialog->NewNames(), testing::ElementsAre("CBAx"));
}

TEST_F(BulkRenameDialog, AddFoldersTakesSeveralFoldersAtOnce) {
  std::filesystem::create_directory(fDir / "one");
  std::filesystem::create_directory(fDir / "two");
  Make("a file.txt");
  QPushButton* addFolders = nullptr;
  for (QPushButton* button : fDialog->findChildren<QPushButton*>())
    if (button->text() == "Add folders")
      addFolders = button;
  ASSERT_NE(addFolders, nullptr);
  fDialog->show();
  bool chosen = false;
  // Chooses both folders once the chooser lists them, and accepts.
  QTimer chooser;
  chooser.setInterval(10);
  QObject::connect(&chooser, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr)
      return;
    if (dialog->directory().absolutePath() != QString::fromStdString(fDir.Path()))
      dialog->setDirectory(QString::fromStdString(fDir.Path()));
    auto* model = dialog->findChild<QFileSystemModel*>();
    auto* view = dialog->findChild<QListView*>("listView");
    if (model == nullptr || view == nullptr)
      return;
    const QModelIndex folder = model->index(QString::fromStdString(fDir.Path()));
    if (model->rowCount(folder) < 2)
      return;
    chooser.stop();
    EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection);
    view->selectAll();
    chosen = true;
    static_cast<QDialog*>(dialog)->accept();
  });
  chooser.start();
  addFolders->click();
  ASSERT_TRUE(chosen);
  std::vector<std::string> paths = fDialog->Items().Paths();
  std::sort(paths.begin(), paths.end());
  EXPECT_THAT(paths, testing::ElementsAre(fDir / "one", fDir / "two"));
}

} // namespace
} // namespace norvane
