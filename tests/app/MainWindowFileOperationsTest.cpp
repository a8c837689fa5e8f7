// The file-operation dialog through the real main window, offscreen: the
// "File operations" command opens it over the selected (or checked)
// results, the user picks the operation and the destination, "Execute"
// runs the engine, and the tree is checked with `diff -r` (and `unzip` for
// an archive). Items that cannot go where they are sent are asked about
// one by one ("Yes", "Yes to All", "Cancel"). A run to a URL with a password
// leaves the password neither in the settings file nor in the debug log nor
// in the operation log; it waits in the credential store.
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/ResultListPresenter.h"
#include "app/SearchBoxDialogs.h"
#include "fileops/MoveDialog.h"
#include "fileops/MoveOptionsFrame.h"
#include "platform/SecretStore.h"
#include "presenters/views/ItemDialogs.h"
#include "searchui/CustomStyleDropdown.h"
#include "services/Debug.h"
#include "settings/CredentialStore.h"
#include "shellui/PathEdit.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int Shell(const std::string& pCommand) {
  return std::system(pCommand.c_str());
}

class MainWindowFileOperationsTest : public test::TMainWindowTest {
protected:
  MainWindowFileOperationsTest() : TMainWindowTest("norvane-fileops") {}

  void SetUp() override {
    TMainWindowTest::SetUp();
    fTree = fRoot + "/tree";
    fs::create_directories(fTree);
    // Names a shell would read as something else.
    for (const char* name : {"a b.txt", "q'uote.txt", "$dollar.txt", "-dash.txt"})
      std::ofstream(fTree + "/" + name) << "content of " << name << "\n";
    fs::copy(fTree, fRoot + "/before", fs::copy_options::recursive);
    // The failures of a run are listed in a window; here they are counted.
    TDSMDialog::SetItemListShower([this](const THierarchicalObjects& pItems,
                                         const std::vector<TShellColumnId>&, const std::string&,
                                         const std::string&) { fListedFailures += pItems.size(); });
  }

  void TearDown() override {
    TMainWindowTest::TearDown();
    TDSMDialog::SetItemListShower(nullptr);
    TCredentialStore::SetInstance(nullptr);
  }

  TVirtualStringTreeEx& Tree() { return *fWindow->SearchResultList(); }

  std::vector<std::string> Files() const {
    return {fTree + "/a b.txt", fTree + "/q'uote.txt", fTree + "/$dollar.txt",
            fTree + "/-dash.txt"};
  }

  void OpenOverTree() {
    MakeWindow();
    fWindow->SearchComboBox()->SetText("*");
    fWindow->HandleCommandLine("\"" + fTree + "\"");
    ASSERT_TRUE(fWindow->isVisible());
    const std::vector<std::string> files = Files();
    const std::set<std::string> all(files.begin(), files.end());
    ASSERT_TRUE(DriveUntil([&] {
      return fSearch->GetStartCount() > 0 && fSearch->IsSettled() && ListedPaths() == all;
    })) << ListedPaths().size();
  }

  void SelectAll() {
    Tree().ClearSelection();
    for (TVirtualNode* node = Tree().GetFirst(); node; node = Tree().GetNext(node))
      Tree().SetSelected(node, true);
  }

  /// Triggers "File operations"; pAct fills the dialog; then "Execute".
  /// Waits for the run's end; false when no dialog came or no run started.
  bool Execute(const std::function<void(TMoveOptionsFrame&)>& pAct) {
    QAction* action = fWindow->Actions()->Find("MoveCheckedAction");
    fWindow->Actions()->UpdateAll();
    if (!action || !action->isEnabled())
      return false;
    const auto before = fWindow->SearchBoxDialogs()->LastFileOperationRun();
    bool shown = false;
    test::WhenModalShows([&](QWidget* pModal) {
      auto* dialog = qobject_cast<TMoveToDialog*>(pModal);
      if (!dialog) {
        ADD_FAILURE() << "another window: " << pModal->metaObject()->className();
        pModal->close();
        return;
      }
      shown = true;
      pAct(*dialog->Frame());
      // "Execute" asks nothing here: a message on top of the dialog is a
      // failure, closed so that the test goes on.
      QTimer guard;
      guard.setInterval(5);
      QObject::connect(&guard, &QTimer::timeout, [dialog] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != dialog && modal->isVisible() && !fAnswering) {
          ADD_FAILURE() << "Execute asked: " << modal->windowTitle().toStdString();
          modal->close();
        }
      });
      guard.start();
      dialog->OKButton()->click();
      guard.stop();
      if (dialog->isVisible()) {
        ADD_FAILURE() << "the dialog stayed open";
        dialog->reject();
      }
    });
    action->trigger();
    const auto run = fWindow->SearchBoxDialogs()->LastFileOperationRun();
    if (!shown || !run || run == before)
      return false;
    return DriveUntil([&] { return run->IsFinished(); });
  }

  /// Answers the next pAnswers.size() questions of the run with those
  /// buttons; counts the questions answered.
  void AnswerQuestions(std::vector<QString> pAnswers) {
    auto* timer = new QTimer();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [this, answers = std::move(pAnswers)]() mutable {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible() || qobject_cast<TMoveToDialog*>(modal))
        return;
      if (fAnswered >= answers.size()) {
        ADD_FAILURE() << "one question too many";
        modal->close();
        return;
      }
      const QString wanted = answers[fAnswered];
      for (QPushButton* button : modal->findChildren<QPushButton*>())
        if (button->text().remove('&') == wanted) {
          ++fAnswered;
          button->click();
          return;
        }
      ADD_FAILURE() << "no button " << wanted.toStdString();
      modal->close();
    });
    QObject::connect(fWindow.get(), &QObject::destroyed, timer, &QObject::deleteLater);
    timer->start();
    fQuestionTimer = timer;
    fAnswering = true;
  }

  void StopAnswering() { delete fQuestionTimer.data(); }

  std::string fTree;
  /// While questions of the run are expected, the guard of Execute leaves
  /// them to AnswerQuestions.
  static inline bool fAnswering = false;
  std::atomic<size_t> fListedFailures{0};
  size_t fAnswered = 0;
  QPointer<QTimer> fQuestionTimer;
};

TEST_F(MainWindowFileOperationsTest, TheSelectedResultsAreCopiedAndMovedToTheChosenFolder) {
  OpenOverTree();
  SelectAll();
  const std::string copied = fRoot + "/copied";
  ASSERT_TRUE(Execute([&](TMoveOptionsFrame& pFrame) {
    pFrame.CopyRadioButton()->click();
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    pFrame.PathEdit()->SetPath(copied);
  }));
  EXPECT_EQ(Shell("diff -r '" + fTree + "' '" + copied + "'"), 0);
  EXPECT_EQ(fWindow->SearchBoxDialogs()->LastFileOperationRun()->Affected().size(), 4u);
  // The choice is the next one's start, without anything unsaid.
  EXPECT_EQ(fOptions->GetLastUsedFileOperationOptions().OperationType,
            TFileOperationType::CopyOperation);
  EXPECT_EQ(fOptions->GetLastUsedFileOperationOptions().Destination, copied);

  const std::string moved = fRoot + "/moved";
  ASSERT_TRUE(Execute([&](TMoveOptionsFrame& pFrame) {
    pFrame.MoveRadioButton()->click();
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    pFrame.PathEdit()->SetPath(moved);
  }));
  EXPECT_EQ(Shell("diff -r '" + fRoot + "/before' '" + moved + "'"), 0);
  EXPECT_TRUE(fs::is_empty(fTree));
  // The moved items leave the list.
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths().empty(); }));
}

TEST_F(MainWindowFileOperationsTest, CheckedResultsGoRatherThanTheSelectedOnes) {
  OpenOverTree();
  SelectAll();
  // Two rows checked: they are the items, whatever is selected.
  std::set<std::string> checked;
  for (TVirtualNode* node = Tree().GetFirst(); node && checked.size() < 2;
       node = Tree().GetNext(node)) {
    Tree().SetCheckState(node, TCheckState::csCheckedNormal);
    checked.insert(fWindow->ResultListPresenter()->ItemOfNode(node)->GetFullPath());
  }
  const std::string copied = fRoot + "/checked";
  std::string summary;
  ASSERT_TRUE(Execute([&](TMoveOptionsFrame& pFrame) {
    if (auto* dialog = qobject_cast<TMoveToDialog*>(pFrame.window()))
      summary = dialog->NumberOfFilesStaticLabel()->text().toStdString() + " " +
                dialog->NumberOfFilesLabel()->text().toStdString();
    pFrame.CopyRadioButton()->click();
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    pFrame.PathEdit()->SetPath(copied);
  }));
  EXPECT_EQ(summary, "Number of checked items: 2");
  std::set<std::string> arrived;
  for (const auto& entry : fs::directory_iterator(copied))
    arrived.insert(fTree + "/" + entry.path().filename().string());
  EXPECT_EQ(arrived, checked);
}

TEST_F(MainWindowFileOperationsTest,
       TheSelectedResultsArePackedAndMovedIntoZipFilesNamedInAnyCase) {
  OpenOverTree();
  SelectAll();
  const std::string archive = fRoot + "/OUT.ZIP";
  ASSERT_TRUE(Execute([&](TMoveOptionsFrame& pFrame) {
    pFrame.ZipRadioButton()->click();
    pFrame.ZipKeepCheckBox()->setChecked(true);
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    pFrame.PathEdit()->SetPath(archive);
  }));
  ASSERT_TRUE(fs::exists(archive));
  const std::string unpacked = fRoot + "/unpacked";
  ASSERT_EQ(Shell("unzip -q '" + archive + "' -d '" + unpacked + "'"), 0);
  EXPECT_EQ(Shell("diff -r '" + fTree + "' '" + unpacked + "'"), 0);
  EXPECT_EQ(Shell("diff -r '" + fRoot + "/before' '" + fTree + "'"), 0) << "the sources stay";
  // Without "Keep original items after zipping" the items move into the
  // archive: they leave the disk and the list.
  const std::string moved = fRoot + "/moved.zip";
  ASSERT_TRUE(Execute([&](TMoveOptionsFrame& pFrame) {
    pFrame.ZipRadioButton()->click();
    pFrame.ZipKeepCheckBox()->setChecked(false);
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    pFrame.PathEdit()->SetPath(moved);
  }));
  const std::string unpackedMoved = fRoot + "/unpacked-moved";
  ASSERT_EQ(Shell("unzip -q '" + moved + "' -d '" + unpackedMoved + "'"), 0);
  EXPECT_EQ(Shell("diff -r '" + fRoot + "/before' '" + unpackedMoved + "'"), 0);
  EXPECT_TRUE(fs::is_empty(fTree));
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths().empty(); }));
}

TEST_F(MainWindowFileOperationsTest, ItemsThatCannotGoWhereTheyAreSentAreAskedAboutOneByOne) {
  OpenOverTree();
  SelectAll();
  // Copied onto themselves: each item is asked about; "Yes" ignores one,
  // "Yes to All" the rest without another question.
  AnswerQuestions({"Yes", "Yes to All"});
  ASSERT_TRUE(Execute([&](TMoveOptionsFrame& pFrame) {
    pFrame.CopyRadioButton()->click();
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    pFrame.PathEdit()->SetPath(fTree);
  }));
  StopAnswering();
  EXPECT_EQ(fAnswered, 2u);
  auto run = fWindow->SearchBoxDialogs()->LastFileOperationRun();
  EXPECT_FALSE(run->Cancelled());
  EXPECT_EQ(run->Failed().size(), 4u);
  EXPECT_TRUE(DriveUntil([&] { return fListedFailures == 4; })) << "the failures are listed";
  EXPECT_EQ(Shell("diff -r '" + fRoot + "/before' '" + fTree + "'"), 0);
  // "Cancel" at the first question stops the run: nothing else is asked.
  fAnswered = 0;
  AnswerQuestions({"Cancel"});
  ASSERT_TRUE(Execute([&](TMoveOptionsFrame& pFrame) {
    pFrame.CopyRadioButton()->click();
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    pFrame.PathEdit()->SetPath(fTree);
  }));
  StopAnswering();
  EXPECT_EQ(fAnswered, 1u);
  run = fWindow->SearchBoxDialogs()->LastFileOperationRun();
  EXPECT_TRUE(run->Cancelled());
  EXPECT_EQ(Shell("diff -r '" + fRoot + "/before' '" + fTree + "'"), 0);
}

TEST_F(MainWindowFileOperationsTest, APasswordOfTheDestinationRestsOnlyInTheCredentialStore) {
  auto keyring = std::make_shared<TMemorySecretStore>();
  TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(keyring));
  const std::string debugLog = fRoot + "/debug.txt";
  TDebug::SetDefaultLogFilePath(debugLog);
  TDebug::SetActive(true);
  TDebug::EnsureInitialized();
  OpenOverTree();
  SelectAll();
  const std::string operationLog = fRoot + "/operations.csv";
  ASSERT_TRUE(Execute([&](TMoveOptionsFrame& pFrame) {
    pFrame.CopyRadioButton()->click();
    pFrame.PathEdit()->SetPath("webdav://user:secret@127.0.0.1:8080/dav");
    pFrame.LogOperationsCheckBox()->click();
    pFrame.LogFilePathEdit()->SetPath(operationLog);
  }));
  TDebug::Finalize();
  TDebug::SetDefaultLogFilePath("");
  const TFileOperationOptions stored = fOptions->GetLastUsedFileOperationOptions();
  EXPECT_EQ(stored.Destination, "webdav://127.0.0.1:8080/dav");
  const std::string settings = (fConfig->SettingsFolder() / "Settings.xml").string();
  fs::create_directories(fConfig->SettingsFolder());
  fOptions->SetXMLFileName(settings);
  fOptions->WriteOptions();
  ASSERT_TRUE(fs::exists(settings)) << settings;
  ASSERT_TRUE(fs::exists(debugLog));
  ASSERT_TRUE(fs::exists(operationLog));
  EXPECT_NE(ReadAll(settings).find("webdav://127.0.0.1:8080/dav"), std::string::npos);
  EXPECT_NE(ReadAll(debugLog).find("TFileOperation.Execute"), std::string::npos);
  for (const std::string& file : {settings, debugLog, operationLog})
    EXPECT_NE(Shell("grep -q secret '" + file + "'"), 0) << file << " holds the password";
  // The password waits in the store, where the next run finds it.
  const std::optional<std::string> kept =
      keyring->LookupSecret(TSecretKey{"webdav", "127.0.0.1", "user"});
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, "secret");
  EXPECT_EQ(WithStoredCredentials(stored.Destination), "webdav://user:secret@127.0.0.1:8080/dav");
}

} // namespace
} // namespace norvane
