// The file-operation dialog through the real main window, offscreen: the
// "File operations" command opens it over the selected (or checked)
// results, the user picks the operation and the destination, "Execute"
// runs the engine, and the tree is checked with `diff -r` (and `unzip` for
// an archive). Items that cannot go where they are sent are asked about
// one by one ("Yes", "Yes to All", "Cancel"); with the rule "Ask" a name
// taken at the folder or in the ZIP file is asked about per item (replace,
// skip, keep both) and "for all". A run to a URL with a password
// leaves the password neither in the settings file nor in the debug log nor
// in the operation log; it waits in the credential store.
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/PreviewPresenter.h"
#include "app/ResultListPresenter.h"
#include "app/SearchBoxDialogs.h"
#include "fileops/MoveDialog.h"
#include "fileops/MoveOptionsFrame.h"
#include "foundation/IOFileInfo.h"
#include "platform/IsoImage.h"
#include "platform/SecretStore.h"
#include "presenters/views/ItemDialogs.h"
#include "searchui/CustomStyleDropdown.h"
#include "services/Debug.h"
#include "services/Progress.h"
#include "settings/CredentialStore.h"
#include "shellui/PathEdit.h"
#include "tests/app/HoldingProgress.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/ProgressDialog.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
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

/// The files below pFolder as `find` lists them ("./a/b.txt").
std::set<std::string> FileOpsFilesBelow(const std::string& pFolder) {
  std::set<std::string> files;
  FILE* find = ::popen(("cd '" + pFolder + "' && find . -type f").c_str(), "r");
  if (!find)
    return files;
  std::string line;
  for (int c; (c = std::fgetc(find)) != EOF;)
    if (c == '\n')
      files.insert(std::exchange(line, {}));
    else
      line += static_cast<char>(c);
  ::pclose(find);
  return files;
}

/// Where a copy's thread waits once until the test releases it (or only a
/// hang is left).
struct TCopyGate {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Held = false;     // Guarded by Lock.
  bool Released = false; // Guarded by Lock.
  /// The first call waits, pLock (of Lock) held; later ones go on.
  void HoldOnce(std::unique_lock<std::mutex>& pLock, int pBoundMs) {
    if (Held)
      return;
    Held = true;
    Changed.wait_for(pLock, std::chrono::milliseconds(pBoundMs), [&] { return Released; });
  }
  void Release() {
    {
      std::lock_guard lock(Lock);
      Released = true;
    }
    Changed.notify_all();
  }
};

/// Opens pGate and takes the image reader's hook and the progress window's
/// factory back, however the test ends.
struct TIsoHookRestore {
  std::shared_ptr<TCopyGate> Gate;
  ~TIsoHookRestore() {
    Gate->Release();
    TIsoImageFileReader::SetPieceHook(nullptr);
    SetProgressDialogFactory(nullptr);
  }
};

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
    const std::shared_ptr<TFileOperationRun> run = StartRun(pAct);
    return run && DriveUntil([&] { return run->IsFinished(); });
  }

  /// As Execute, without waiting: the run that "Execute" started (null when
  /// no dialog came or no run started).
  std::shared_ptr<TFileOperationRun> StartRun(const std::function<void(TMoveOptionsFrame&)>& pAct) {
    QAction* action = fWindow->Actions()->Find("MoveCheckedAction");
    fWindow->Actions()->UpdateAll();
    if (!action || !action->isEnabled())
      return nullptr;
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
      return nullptr;
    return run;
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

  /// One answer of the conflict question: its button's modal result and
  /// the "Do this for all conflicts" box.
  struct TConflictAnswer {
    int Result;
    bool ForAll = false;
  };

  /// Answers each conflict question by the file name it names; counts the
  /// questions answered.
  void AnswerConflicts(std::map<std::string, TConflictAnswer> pAnswers) {
    auto* timer = new QTimer();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [this, answers = std::move(pAnswers)] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible() || qobject_cast<TMoveToDialog*>(modal))
        return;
      auto* title = modal->findChild<QLabel*>("TitleLabel");
      const std::string text = title ? title->text().toStdString() : std::string();
      const size_t open = text.find('"');
      const size_t close = text.rfind('"');
      const std::string name =
          open < close ? text.substr(open + 1, close - open - 1) : std::string();
      const auto found = answers.find(name);
      if (found == answers.end()) {
        ADD_FAILURE() << "an unexpected question: " << text;
        modal->close();
        return;
      }
      auto* forAll = modal->findChild<QCheckBox*>("VerificationCheckBox");
      auto* button =
          modal->findChild<QAbstractButton*>(QString("CustomButton%1").arg(found->second.Result));
      if (!forAll || !button) {
        ADD_FAILURE() << "not the conflict question: " << text;
        modal->close();
        return;
      }
      forAll->setChecked(found->second.ForAll);
      ++fAnswered;
      button->click();
    });
    QObject::connect(fWindow.get(), &QObject::destroyed, timer, &QObject::deleteLater);
    timer->start();
    fQuestionTimer = timer;
    fAnswering = true;
  }

  /// Copies of the files in pFolder with other content ("old ...").
  void WriteOldFiles(const std::string& pFolder) {
    fs::create_directories(pFolder);
    for (const std::string& file : Files()) {
      const std::string name = fs::path(file).filename().string();
      std::ofstream(pFolder + "/" + name) << "old " << name << "\n";
    }
  }

  /// Picks "Ask" in the collision combo.
  static void ChooseAsk(TMoveOptionsFrame& pFrame) {
    QComboBox* combo = pFrame.HandleExistingFilesComboBox();
    combo->setCurrentIndex(combo->findText("Ask"));
    ASSERT_EQ(pFrame.FileCollisionBehavior(), TFileCollisionBehavior::AskIfExisting);
  }

  /// pDisc/"Année 2024" with a small file before a large one (some 11 MB
  /// of numbered lines) and one after it, in name order; its path.
  static std::string MakeYearWithALargeFile(const std::string& pDisc) {
    const std::string year = pDisc + "/Année 2024";
    fs::create_directories(year);
    std::ofstream(year + "/a first.txt") << "the first file\n";
    {
      std::ofstream large(year + "/m large.bin", std::ios::binary);
      for (int i = 0; i < 400000; ++i)
        large << "line " << i << " of the large file\n";
    }
    std::ofstream(year + "/z last.txt") << "after the large file\n";
    return year;
  }

  /// The ISO image pIso made of the folder pDisc (which then goes), and
  /// bsdtar's extraction of it into pExtracted.
  static void MakeIsoImage(const std::string& pDisc, const std::string& pIso,
                           const std::string& pExtracted) {
    ASSERT_EQ(
        Shell("xorriso -as mkisofs -quiet -R -J -o '" + pIso + "' '" + pDisc + "' >/dev/null 2>&1"),
        0);
    fs::remove_all(pDisc);
    fs::create_directories(pExtracted);
    ASSERT_EQ(Shell("bsdtar -xf '" + pIso + "' -C '" + pExtracted + "'"), 0);
  }

  /// The program's own progress dialog that a run's start made last.
  struct TShownProgressDialog {
    std::mutex Lock;
    std::weak_ptr<IVellProgressControl> Dialog; // Guarded by Lock.
    std::shared_ptr<TWinProgressDialog> Get() {
      std::lock_guard lock(Lock);
      return std::dynamic_pointer_cast<TWinProgressDialog>(Dialog.lock());
    }
  };
  /// Installs a dialog factory that makes the program's dialog and keeps
  /// it for the test; the test puts the factory back (nullptr) at its end.
  static std::shared_ptr<TShownProgressDialog> KeepTheShownProgressDialog() {
    auto shown = std::make_shared<TShownProgressDialog>();
    SetProgressDialogFactory(
        [shown](TProgressOptions pOptions, int pInterval, std::string_view pUnit, void* pParent) {
          std::shared_ptr<IVellProgressControl> dialog =
              CreateProgressDialog(pOptions, pInterval, pUnit, pParent);
          std::lock_guard lock(shown->Lock);
          shown->Dialog = dialog;
          return dialog;
        });
    return shown;
  }

  /// Fills the dialog for a copy of the selected rows into pFolder.
  static std::function<void(TMoveOptionsFrame&)> CopyInto(const std::string& pFolder) {
    return [pFolder](TMoveOptionsFrame& pFrame) {
      pFrame.CopyRadioButton()->click();
      pFrame.PreserveDirStructureCheckBox()->setChecked(false);
      pFrame.PathEdit()->SetPath(pFolder);
    };
  }

  /// The window over the image pIso searched for pQuery (folders too),
  /// whose one row, pInside of the image, is selected. Each call searches
  /// anew in the same window.
  void SelectTheOneRowOf(const std::string& pIso, const std::string& pQuery,
                         const std::string& pInside) {
    if (!fWindow) {
      fOptions->GetFilterOptions()->SetIncludeFolders(true);
      MakeWindow();
    }
    const uint64_t started = fSearch->GetStartCount();
    fWindow->SearchComboBox()->SetText(pQuery);
    fWindow->HandleCommandLine("\"vdisk:" + pIso + "\"");
    const std::set<std::string> row{"vdisk:" + pIso + "/" + pInside};
    ASSERT_TRUE(DriveUntil([&] {
      return fSearch->GetStartCount() > started && fSearch->IsSettled() && ListedPaths() == row;
    })) << ListedPaths().size();
    SelectAll();
  }

  /// The window over the folder pFolder searched for pQuery, whose rows,
  /// exactly pRows, are selected.
  void SelectTheRowsOf(const std::string& pFolder, const std::string& pQuery,
                       const std::set<std::string>& pRows) {
    MakeWindow();
    fWindow->SearchComboBox()->SetText(pQuery);
    fWindow->HandleCommandLine("\"" + pFolder + "\"");
    ASSERT_TRUE(DriveUntil([&] {
      return fSearch->GetStartCount() > 0 && fSearch->IsSettled() && ListedPaths() == pRows;
    })) << ListedPaths().size();
    SelectAll();
  }

  /// A move of the selected rows out of the image pIso: each of the
  /// pRefused items is refused, the image stays as it was and pLeft (below
  /// the move's destination) is not made.
  void ExpectAMoveOutOfTheImageRefused(const std::string& pIso, size_t pRefused,
                                       const std::string& pLeft) {
    ASSERT_EQ(Shell("cp '" + pIso + "' '" + pIso + ".before'"), 0);
    const size_t before = fListedFailures;
    Execute([&](TMoveOptionsFrame& pFrame) {
      pFrame.MoveRadioButton()->click();
      pFrame.PreserveDirStructureCheckBox()->setChecked(false);
      pFrame.PathEdit()->SetPath(fRoot + "/moved");
    });
    EXPECT_TRUE(DriveUntil([&] { return fListedFailures == before + pRefused; })) << fListedFailures;
    EXPECT_EQ(Shell("cmp '" + pIso + "' '" + pIso + ".before'"), 0);
    EXPECT_FALSE(fs::exists(fRoot + "/moved/" + pLeft));
  }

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

// Files inside an ISO image are copied out of the image into the chosen
// folder, byte for byte as bsdtar extracts them; moving them is refused, as
// the image is never written.
TEST_F(MainWindowFileOperationsTest, FilesOfAnIsoImageAreCopiedOutOfTheImage) {
  if (Shell("command -v xorriso && command -v bsdtar >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xorriso or bsdtar is missing";
  const std::string disc = fRoot + "/disc";
  fs::create_directories(disc + "/Année 2024");
  std::ofstream(disc + "/Année 2024/budget.txt") << "the budget of the year\n";
  {
    std::ofstream big(disc + "/large.txt", std::ios::binary);
    for (int i = 0; i < 300000; ++i)
      big << "line " << i << " of the large file\n";
  }
  std::ofstream(disc + "/empty.txt");
  const std::string iso = fRoot + "/disc.iso";
  const std::string extracted = fRoot + "/extracted";
  MakeIsoImage(disc, iso, extracted);

  MakeWindow();
  fWindow->SearchComboBox()->SetText("*.txt");
  fWindow->HandleCommandLine("\"vdisk:" + iso + "\"");
  const std::string location = "vdisk:" + iso;
  const std::set<std::string> all = {location + "/Année 2024/budget.txt", location + "/large.txt",
                                     location + "/empty.txt"};
  ASSERT_TRUE(DriveUntil([&] {
    return fSearch->GetStartCount() > 0 && fSearch->IsSettled() && ListedPaths() == all;
  })) << ListedPaths().size();
  SelectAll();
  const std::string copied = fRoot + "/copied";
  ASSERT_TRUE(Execute([&](TMoveOptionsFrame& pFrame) {
    pFrame.CopyRadioButton()->click();
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    pFrame.PathEdit()->SetPath(copied);
  }));
  EXPECT_EQ(fWindow->SearchBoxDialogs()->LastFileOperationRun()->Affected().size(), 3u);
  for (const char* path : {"Année 2024/budget.txt", "large.txt", "empty.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Shell("cmp '" + extracted + "/" + path + "' '" + copied + "/" +
                    fs::path(path).filename().string() + "'"),
              0);
  }
  EXPECT_EQ(fListedFailures, 0);
  EXPECT_EQ(Shell("test -z \"$(ls -A '" + copied + "' | grep -v -x -e budget.txt -e large.txt -e empty.txt)\""), 0)
      << "nothing else is left in the folder";

  // A move would have to delete from the image: each file is refused.
  ExpectAMoveOutOfTheImageRefused(iso, 3, "large.txt");
}

// A folder row of an ISO image is copied out with everything below it,
// empty folders too, as bsdtar extracts it, with the image's times.
TEST_F(MainWindowFileOperationsTest, AFolderOfAnIsoImageIsCopiedOutWithEverythingBelowIt) {
  if (Shell("command -v xorriso && command -v bsdtar >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xorriso or bsdtar is missing";
  const std::string disc = fRoot + "/disc";
  const std::string year = disc + "/Année 2024";
  fs::create_directories(year + "/sub");
  fs::create_directories(year + "/empty");
  std::ofstream(year + "/budget.txt") << "the budget of the year\n";
  std::ofstream(year + "/sub/deep.txt") << "deep down\n";
  {
    std::ofstream big(year + "/large.bin", std::ios::binary);
    for (int i = 0; i < 300000; ++i)
      big << "line " << i << " of the large file\n";
  }
  std::ofstream(disc + "/top.txt") << "beside the folder\n";
  ASSERT_EQ(Shell("touch -d '2019-03-04 05:06:07' '" + year + "/budget.txt' '" + year + "/sub'"), 0);
  const std::string iso = fRoot + "/disc.iso";
  const std::string extracted = fRoot + "/extracted";
  MakeIsoImage(disc, iso, extracted);

  ASSERT_NO_FATAL_FAILURE(SelectTheOneRowOf(iso, "2024", "Année 2024"));
  const std::string copied = fRoot + "/copied";
  ASSERT_TRUE(Execute([&](TMoveOptionsFrame& pFrame) {
    pFrame.CopyRadioButton()->click();
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    pFrame.PathEdit()->SetPath(copied);
  }));
  EXPECT_EQ(fListedFailures, 0);
  std::string output;
  EXPECT_EQ(Shell("diff -r '" + extracted + "/Année 2024' '" + copied + "/Année 2024'"), 0);
  EXPECT_EQ(Shell("test \"$(ls -A '" + copied + "')\" = 'Année 2024'"), 0) << "nothing beside the folder";
  for (const char* path : {"budget.txt", "sub"})
    EXPECT_EQ(Shell("test \"$(stat -c %Y '" + extracted + "/Année 2024/" + path + "')\" = \"$(stat -c %Y '" +
                    copied + "/Année 2024/" + path + "')\""),
              0)
        << path << ": the image's time is kept";

  // A move would have to delete from the image: refused, nothing written.
  ExpectAMoveOutOfTheImageRefused(iso, 1, "Année 2024");
}

// Cancel in the progress window the run shows, while a folder of an ISO
// image is copied out and its large file is being written, and while that
// file alone is copied out: the run stops within that file (its reading is
// held at the first piece until the window's cancel has reached the run,
// and goes no further than that piece), nothing of the large file or of
// what came after it is left, no temporary file either, what was complete
// is whole, the window goes, and the image is unchanged.
TEST_F(MainWindowFileOperationsTest,
       CancelInTheProgressWindowStopsACopyOutOfAnIsoImageWithinALargeFile) {
  if (Shell("command -v xorriso && command -v bsdtar >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xorriso or bsdtar is missing";
  const std::string disc = fRoot + "/disc";
  const std::string year = MakeYearWithALargeFile(disc);
  fs::create_directories(year + "/sub");
  std::ofstream(year + "/b empty.txt");
  std::ofstream(year + "/sub/deep.txt") << "deep down\n";
  const std::string iso = fRoot + "/disc.iso";
  const std::string extracted = fRoot + "/extracted";
  MakeIsoImage(disc, iso, extracted);
  ASSERT_EQ(Shell("cp '" + iso + "' '" + iso + ".before'"), 0);

  // The program's progress window, as its start installs it; the test
  // keeps the dialog to see when the cancel has reached the run.
  const std::shared_ptr<TShownProgressDialog> shown = KeepTheShownProgressDialog();
  // The large file's reading is held at its first piece until released;
  // the files read before it are noted.
  struct THold : TCopyGate {
    std::set<std::string> ReadBefore; // Guarded by Lock.
    bool Armed = false;               // Guarded by Lock: the copy started.
    size_t LargeBytes = 0;            // Guarded by Lock: read of the large file.
    size_t ShownBytes = 0;            // Guarded by Lock: read before, for the preview.
    void Reset() {
      std::lock_guard lock(Lock);
      Held = Released = Armed = false;
      ReadBefore.clear();
      LargeBytes = ShownBytes = 0;
    }
  };
  auto hold = std::make_shared<THold>();
  TIsoImageFileReader::SetPieceHook([hold](const std::string& pInside, size_t pBytes) {
    std::unique_lock lock(hold->Lock);
    if (!hold->Armed) {
      if (pInside.ends_with("m large.bin"))
        hold->ShownBytes += pBytes;
      return;
    }
    if (!pInside.ends_with("m large.bin")) {
      if (!hold->Held)
        hold->ReadBefore.insert(pInside);
      return;
    }
    hold->LargeBytes += pBytes;
    hold->HoldOnce(lock, cWaitMs);
  });
  const TIsoHookRestore restore{hold};

  for (const bool wholeFolder : {true, false}) {
    SCOPED_TRACE(wholeFolder ? "its folder" : "the large file alone");
    ASSERT_NO_FATAL_FAILURE(wholeFolder
                                ? SelectTheOneRowOf(iso, "2024", "Année 2024")
                                : SelectTheOneRowOf(iso, "large", "Année 2024/m large.bin"));
    hold->Reset();
    if (!wholeFolder) {
      // The preview shows the large file's start: it reads that, not all of it.
      TPreviewPane& pane = *fWindow->Preview();
      ASSERT_TRUE(
          DriveUntil([&] { return pane.TitleText() == "m large.bin" && !pane.IsLoading(); }));
      EXPECT_TRUE(pane.PreviewText().startsWith("line 0 of the large file"));
      std::lock_guard lock(hold->Lock);
      EXPECT_GT(hold->ShownBytes, 0u);
      EXPECT_LT(hold->ShownBytes, fs::file_size(extracted + "/Année 2024/m large.bin") / 2);
    }
    {
      std::lock_guard lock(hold->Lock);
      hold->Armed = true;
    }
    const std::string copied = fRoot + (wholeFolder ? "/copied" : "/copied-file");
    const std::shared_ptr<TFileOperationRun> run = StartRun(CopyInto(copied));
    ASSERT_TRUE(run);
    QPointer<QWidget> window;
    ASSERT_TRUE(DriveUntil([&] {
      const std::shared_ptr<TWinProgressDialog> dialog = shown->Get();
      window = dialog ? dialog->Window() : nullptr;
      std::lock_guard lock(hold->Lock);
      return hold->Held && window && window->isVisible();
    })) << "the progress window over the held copy";
    auto* cancel = window->findChild<QPushButton*>("CancelButton");
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_TRUE(DriveUntil([&] {
      const std::shared_ptr<TWinProgressDialog> dialog = shown->Get();
      return dialog && dialog->IsCancellationRequested();
    })) << "the cancel reached the run while the large file was read";
    hold->Release();
    ASSERT_TRUE(DriveUntil([&] { return run->IsFinished(); }));
    EXPECT_TRUE(run->Cancelled());
    EXPECT_TRUE(DriveUntil([&] { return !window || !window->isVisible(); })) << "the window goes";

    std::set<std::string> expected;
    {
      std::lock_guard lock(hold->Lock);
      for (const std::string& inside : hold->ReadBefore)
        expected.insert("./" + inside);
      EXPECT_LE(hold->LargeBytes, size_t{1} << 20)
          << "the large file is read no further than the piece written";
    }
    if (wholeFolder)
      EXPECT_FALSE(expected.empty()) << "files the image holds before the large one";
    const std::set<std::string> left = FileOpsFilesBelow(copied);
    EXPECT_EQ(left, expected) << "the files complete before the cancel, nothing else";
    for (const std::string& path : left)
      EXPECT_EQ(Shell("cmp '" + extracted + "/" + path.substr(2) + "' '" + copied + "/" +
                      path.substr(2) + "'"),
                0)
          << path;
  }
  EXPECT_EQ(Shell("cmp '" + iso + "' '" + iso + ".before'"), 0) << "the image is unchanged";
}

// While a large file is copied out of an ISO image, alone or with its
// folder, the progress window shows how far it has come: held after its
// first piece, the bar has moved but is not full, the file still counts as
// left, and the bytes written of its size are shown; once released the copy
// ends whole (cmp against bsdtar's extraction) and the window goes.
TEST_F(MainWindowFileOperationsTest, TheProgressWindowFollowsTheBytesOfALargeFileOutOfAnIsoImage) {
  if (Shell("command -v xorriso && command -v bsdtar >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xorriso or bsdtar is missing";
  const std::string disc = fRoot + "/disc";
  MakeYearWithALargeFile(disc);
  const std::string iso = fRoot + "/disc.iso";
  const std::string extracted = fRoot + "/extracted";
  MakeIsoImage(disc, iso, extracted);
  const int64_t largeSize =
      static_cast<int64_t>(fs::file_size(extracted + "/Année 2024/m large.bin"));

  const std::shared_ptr<TShownProgressDialog> shown = KeepTheShownProgressDialog();
  // The large file's reading is held once the run's window counts bytes
  // of it written (at its second piece), until released.
  struct TSecondPieceHold : TCopyGate {
    bool Armed = false; // Guarded by Lock.
  };
  auto hold = std::make_shared<TSecondPieceHold>();
  TIsoImageFileReader::SetPieceHook([hold, shown](const std::string& pInside, size_t) {
    const std::shared_ptr<TWinProgressDialog> dialog = shown->Get();
    const std::string written = dialog ? dialog->ContentLine() : std::string();
    std::unique_lock lock(hold->Lock);
    if (!hold->Armed || hold->Held || !pInside.ends_with("m large.bin") || written.empty() ||
        written.starts_with("0 Bytes"))
      return;
    hold->HoldOnce(lock, cWaitMs);
  });
  const TIsoHookRestore restore{hold};

  for (const bool wholeFolder : {true, false}) {
    SCOPED_TRACE(wholeFolder ? "its folder" : "the large file alone");
    ASSERT_NO_FATAL_FAILURE(wholeFolder
                                ? SelectTheOneRowOf(iso, "2024", "Année 2024")
                                : SelectTheOneRowOf(iso, "large", "Année 2024/m large.bin"));
    if (!wholeFolder) {
      // The preview reads the file's start first.
      TPreviewPane& pane = *fWindow->Preview();
      ASSERT_TRUE(
          DriveUntil([&] { return pane.TitleText() == "m large.bin" && !pane.IsLoading(); }));
    }
    {
      std::lock_guard lock(hold->Lock);
      hold->Armed = true;
      hold->Held = hold->Released = false;
    }
    const std::string copied = fRoot + (wholeFolder ? "/copied" : "/copied-file");
    const std::shared_ptr<TFileOperationRun> run = StartRun(CopyInto(copied));
    ASSERT_TRUE(run);
    QPointer<QWidget> window;
    QProgressBar* bar = nullptr;
    QLabel* left = nullptr;
    QLabel* bytes = nullptr;
    // The first piece written of the whole size ("1 MB of 12 MB").
    const std::string ofSize = " of " + FormatDefaultSize(static_cast<uint64_t>(largeSize));
    const auto piecesShown = [&](const std::string& pText) {
      return pText.ends_with(ofSize) && !pText.starts_with("0 Bytes") && pText != ofSize.substr(4) + ofSize;
    };
    const bool reached = DriveUntil([&] {
      const std::shared_ptr<TWinProgressDialog> dialog = shown->Get();
      window = dialog ? dialog->Window() : nullptr;
      {
        std::lock_guard lock(hold->Lock);
        if (!hold->Held || !window || !window->isVisible())
          return false;
      }
      bar = window->findChild<QProgressBar*>("ProgressBar");
      left = window->findChild<QLabel*>("Line2Label");
      bytes = window->findChild<QLabel*>("ContentLabel");
      return bar && left && bytes && bytes->isVisible() && piecesShown(bytes->text().toStdString());
    });
    ASSERT_TRUE(reached) << "the window over the held copy shows a part" << ofSize << "; it shows "
                         << (bytes ? bytes->text().toStdString() : "no bytes");
    EXPECT_GT(bar->value(), bar->minimum()) << "the bar has moved with the first piece";
    EXPECT_LT(bar->value(), bar->maximum()) << "the bar is not full while the file is copied";
    if (wholeFolder) {
      // A folder's files show their names and ways rather than the count;
      // the large file, the one after it and the folder holding them are
      // still left.
      auto* name = window->findChild<QLabel*>("Line1Label");
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(name->text().toStdString(), "m large.bin");
      const std::shared_ptr<TWinProgressDialog> dialog = shown->Get();
      ASSERT_TRUE(dialog);
      EXPECT_GE(dialog->GetMax() - dialog->GetPosition(), 2);
    } else {
      EXPECT_EQ(left->text().toStdString(), "Items left: 1");
    }

    hold->Release();
    ASSERT_TRUE(DriveUntil([&] { return run->IsFinished(); }));
    EXPECT_FALSE(run->Cancelled());
    EXPECT_TRUE(DriveUntil([&] { return !window || !window->isVisible(); })) << "the window goes";
    if (wholeFolder)
      EXPECT_EQ(Shell("diff -r '" + extracted + "/Année 2024' '" + copied + "/Année 2024'"), 0);
    else
      EXPECT_EQ(Shell("cmp '" + extracted + "/Année 2024/m large.bin' '" + copied +
                      "/m large.bin'"),
                0);
  }
  EXPECT_EQ(fListedFailures, 0);
}

// A local copy of one large file: the progress window follows its bytes.
// The run reports to the program's own dialog through a wrapper that holds
// the copy after its first piece is written until released; meanwhile the
// bar has moved but is not full, the file still counts as left and its
// bytes written are shown. Released, the copy ends equal (cmp).
TEST_F(MainWindowFileOperationsTest, TheProgressWindowFollowsTheBytesOfALargeLocalFile) {
  const std::string folder = fRoot + "/large";
  fs::create_directories(folder);
  const std::string big = folder + "/big.bin";
  ASSERT_EQ(Shell("dd if=/dev/urandom of='" + big + "' bs=1M count=40 status=none"), 0);
  const int64_t bigSize = static_cast<int64_t>(fs::file_size(big));

  // The program's dialog; the first bytes reported hold the copying thread
  // until released.
  test::THoldingProgressFactory holding(1, cWaitMs);

  ASSERT_NO_FATAL_FAILURE(SelectTheRowsOf(folder, "big.bin", {big}));
  const std::string copied = fRoot + "/copied-local";
  const std::shared_ptr<TFileOperationRun> run = StartRun(CopyInto(copied));
  ASSERT_TRUE(run);
  test::THeldWindow held;
  ASSERT_TRUE(DriveUntil([&] {
    return test::ShowsAPartOfTheBytes(holding, static_cast<uint64_t>(bigSize), held);
  })) << "the window over the held copy shows a part of its bytes; it shows "
      << test::BytesShown(held);
  QPointer<QWidget> window = held.Window;
  QProgressBar* bar = held.Bar;
  QLabel* left = held.Left;
  EXPECT_GT(bar->value(), bar->minimum()) << "the bar has moved with the first piece";
  EXPECT_LT(bar->value(), bar->maximum()) << "the bar is not full while the file is copied";
  // The window names the file being copied; it still counts as left.
  auto* name = window->findChild<QLabel*>("Line1Label");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text().toStdString(), "big.bin");
  EXPECT_EQ(left->text().toStdString(), "From \"large\" to \"copied-local\"");
  const std::shared_ptr<TWinProgressDialog> dialog = holding.Last()->Dialog;
  EXPECT_EQ(dialog->GetMax() - dialog->GetPosition(), 1);

  holding.Last()->Release();
  ASSERT_TRUE(DriveUntil([&] { return run->IsFinished(); }));
  EXPECT_FALSE(run->Cancelled());
  EXPECT_TRUE(DriveUntil([&] { return !window || !window->isVisible(); })) << "the window goes";
  EXPECT_EQ(Shell("cmp '" + big + "' '" + copied + "/big.bin'"), 0);
  EXPECT_EQ(fListedFailures, 0);
}

// Cancel in the progress window while a local copy is inside one large
// file: the copy is held after the file's first piece until the window's
// cancel has reached the run; released, it stops before the next piece.
// Nothing of the large file is left (find), no temporary file either, what
// was copied is whole (cmp), nothing is listed as failed, and the sources
// are as they were (diff -r).
TEST_F(MainWindowFileOperationsTest, CancelInTheProgressWindowStopsALocalCopyWithinALargeFile) {
  const std::string folder = fRoot + "/large";
  fs::create_directories(folder);
  std::ofstream(folder + "/a first.txt") << "the first file\n";
  const std::string big = folder + "/m big.bin";
  ASSERT_EQ(Shell("dd if=/dev/urandom of='" + big + "' bs=1M count=40 status=none"), 0);
  std::ofstream(folder + "/z last.txt") << "after the large file\n";
  ASSERT_EQ(Shell("cp -a '" + folder + "' '" + fRoot + "/large-before'"), 0);
  test::THoldingProgressFactory holding(1 << 20, cWaitMs);

  ASSERT_NO_FATAL_FAILURE(
      SelectTheRowsOf(folder, "*", {folder + "/a first.txt", big, folder + "/z last.txt"}));
  const std::string copied = fRoot + "/copied-local";
  const std::shared_ptr<TFileOperationRun> run = StartRun(CopyInto(copied));
  ASSERT_TRUE(run);
  QPointer<QWidget> window;
  ASSERT_TRUE(DriveUntil([&] {
    const std::shared_ptr<test::THoldingProgress> progress = holding.Last();
    window = progress ? progress->Dialog->Window() : nullptr;
    return progress && progress->IsHeld() && window && window->isVisible();
  })) << "the progress window over the copy held inside the large file";
  ASSERT_TRUE(test::ClickCancel(holding));
  EXPECT_TRUE(DriveUntil([&] { return holding.Last()->IsCancellationRequested(); }))
      << "the cancel reached the run while the large file was copied";
  holding.Last()->Release();
  ASSERT_TRUE(DriveUntil([&] { return run->IsFinished(); }));
  EXPECT_TRUE(run->Cancelled());
  EXPECT_TRUE(DriveUntil([&] { return !window || !window->isVisible(); })) << "the window goes";

  const std::set<std::string> left = FileOpsFilesBelow(copied);
  EXPECT_FALSE(left.contains("./m big.bin")) << "no part of the large file";
  for (const std::string& file : left) {
    SCOPED_TRACE(file);
    EXPECT_EQ(file.find(".norvane-"), std::string::npos) << "no temporary file";
    EXPECT_EQ(Shell("cmp -s '" + folder + "/" + file.substr(2) + "' '" + copied + "/" +
                    file.substr(2) + "'"),
              0)
        << "what was copied is whole";
  }
  EXPECT_EQ(Shell("diff -r '" + fRoot + "/large-before' '" + folder + "'"), 0)
      << "the sources are unchanged";
  EXPECT_EQ(fListedFailures, 0);
}

// A large file copied into a folder of an existing ZIP file: the progress
// window follows its bytes as they go into the archive. The write is held
// after its first megabyte until released; meanwhile the bar has moved but
// is not full, the bytes written are shown and the file still counts as
// left. Released, the archive passes unzip -t and holds the file (cmp).
// Held again while the file goes into a second archive, the window's Cancel
// stops the write there: the archive is as it was (cmp), no temporary
// archive is left, nothing counts as failed, and the source stays.
TEST_F(MainWindowFileOperationsTest,
       AnArchivesProgressFollowsTheBytesOfALargeFileAndItsCancelStopsIt) {
  const std::string folder = fRoot + "/large";
  fs::create_directories(folder);
  const std::string big = folder + "/big.bin";
  ASSERT_EQ(Shell("dd if=/dev/urandom of='" + big + "' bs=1M count=24 status=none"), 0);
  const uint64_t bigSize = fs::file_size(big);
  std::ofstream(fRoot + "/kept.txt") << "held before\n";
  ASSERT_EQ(Shell("cd '" + fRoot +
                  "' && zip -q followed.zip kept.txt && cp followed.zip cancelled.zip"
                  " && cp cancelled.zip cancelled.zip.before && rm kept.txt"),
            0);
  ASSERT_EQ(Shell("cp '" + big + "' '" + fRoot + "/big.before'"), 0);

  ASSERT_NO_FATAL_FAILURE(SelectTheRowsOf(folder, "big.bin", {big}));
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "followed to its end");
    const std::string archive = fRoot + (cancel ? "/cancelled.zip" : "/followed.zip");
    test::THoldingProgressFactory holding(1 << 20, cWaitMs);
    const std::shared_ptr<TFileOperationRun> run = StartRun(CopyInto(archive + "/inbox"));
    ASSERT_TRUE(run);
    test::THeldWindow held;
    ASSERT_TRUE(DriveUntil([&] { return test::ShowsAPartOfTheBytes(holding, bigSize, held); }))
        << "the window over the held write shows a part of its bytes; it shows "
        << test::BytesShown(held);
    QPointer<QWidget> window = held.Window;
    QProgressBar* bar = held.Bar;
    QLabel* left = held.Left;
    EXPECT_GT(bar->value(), bar->minimum()) << "the bar has moved with the bytes written";
    EXPECT_LT(bar->value(), bar->maximum()) << "the bar is not full while the file goes in";
    EXPECT_EQ(left->text().toStdString(), "Items left: 1");
    if (cancel) {
      ASSERT_TRUE(test::ClickCancel(holding));
      EXPECT_TRUE(DriveUntil([&] { return holding.Last()->IsCancellationRequested(); }))
          << "the cancel reached the run while the file went in";
    }
    holding.Last()->Release();
    ASSERT_TRUE(DriveUntil([&] { return run->IsFinished(); }));
    EXPECT_EQ(run->Cancelled(), cancel);
    EXPECT_TRUE(DriveUntil([&] { return !window || !window->isVisible(); })) << "the window goes";
    if (cancel) {
      EXPECT_EQ(Shell("cmp '" + archive + "' '" + archive + ".before'"), 0)
          << "the archive is as it was";
    } else {
      EXPECT_EQ(Shell("unzip -tq '" + archive + "'"), 0);
      EXPECT_EQ(Shell("unzip -p '" + archive + "' inbox/big.bin | cmp - '" + big + "'"), 0);
      EXPECT_EQ(Shell("unzip -p '" + archive + "' kept.txt | grep -qx 'held before'"), 0);
    }
  }
  EXPECT_EQ(Shell("test -z \"$(ls -A '" + fRoot + "' | grep -e '^\\.norvane')\""), 0)
      << "no temporary archive is left";
  EXPECT_EQ(Shell("cmp '" + big + "' '" + fRoot + "/big.before'"), 0) << "the source stays";
  EXPECT_EQ(fListedFailures, 0);
}

// A destination inside an existing ZIP file ("backup.zip/inbox") puts the
// results into the archive, next to what it held; unzip and zipinfo check it.
TEST_F(MainWindowFileOperationsTest, ResultsCopiedIntoAFolderOfAZipFileBecomeItsEntries) {
  const std::string archive = fRoot + "/backup.zip";
  std::ofstream(fRoot + "/kept.txt") << "held before\n";
  ASSERT_EQ(Shell("cd '" + fRoot + "' && zip -q backup.zip kept.txt && rm kept.txt"), 0);
  OpenOverTree();
  SelectAll();
  ASSERT_TRUE(Execute([&](TMoveOptionsFrame& pFrame) {
    pFrame.CopyRadioButton()->click();
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    pFrame.PathEdit()->SetPath(archive + "/inbox");
  }));
  EXPECT_EQ(fWindow->SearchBoxDialogs()->LastFileOperationRun()->Affected().size(), 4u);
  EXPECT_EQ(fListedFailures, 0);
  EXPECT_EQ(Shell("unzip -tq '" + archive + "'"), 0);
  const std::string listing = fRoot + "/listing";
  ASSERT_EQ(Shell("zipinfo -1 '" + archive + "' | LC_ALL=C sort > '" + listing + "'"), 0);
  std::ifstream in(listing);
  const std::string names{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(names, "inbox/$dollar.txt\ninbox/-dash.txt\ninbox/a b.txt\ninbox/q'uote.txt\nkept.txt\n");
  const auto quoted = [](const std::string& pText) {
    std::string text = "'";
    for (const char c : pText)
      text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
  };
  for (const std::string& file : Files())
    EXPECT_EQ(Shell("unzip -p " + quoted(archive) + " " +
                    quoted("inbox/" + fs::path(file).filename().string()) + " | cmp - " +
                    quoted(file)),
              0)
        << file;
  EXPECT_EQ(Shell("diff -r '" + fRoot + "/before' '" + fTree + "'"), 0) << "the sources stay";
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
      keyring->LookupSecret(TSecretKey{"webdav", "127.0.0.1", "user", 8080});
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, "secret");
  EXPECT_EQ(WithStoredCredentials(stored.Destination), "webdav://user:secret@127.0.0.1:8080/dav");
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

constexpr int kReplace = 100, kSkip = 101, kKeepBoth = 102;

TEST_F(MainWindowFileOperationsTest, ConflictsAtTheFolderAreAskedPerItemAndForAll) {
  OpenOverTree();
  SelectAll();
  const std::string target = fRoot + "/target";
  WriteOldFiles(target);
  fs::copy(target, fRoot + "/old", fs::copy_options::recursive);
  // Per item: the answer of each file's own question.
  AnswerConflicts({{"a b.txt", {kReplace}},
                   {"q'uote.txt", {kSkip}},
                   {"$dollar.txt", {kKeepBoth}},
                   {"-dash.txt", {kReplace}}});
  ASSERT_TRUE(Execute([&](TMoveOptionsFrame& pFrame) {
    pFrame.CopyRadioButton()->click();
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    ChooseAsk(pFrame);
    pFrame.PathEdit()->SetPath(target);
  }));
  StopAnswering();
  EXPECT_EQ(fAnswered, 4u);
  const std::string expected = fRoot + "/expected";
  fs::copy(fRoot + "/old", expected, fs::copy_options::recursive);
  for (const char* name : {"a b.txt", "-dash.txt"})
    fs::copy_file(fTree + "/" + name, expected + "/" + name,
                  fs::copy_options::overwrite_existing);
  fs::copy_file(fTree + "/$dollar.txt", expected + "/$dollar - Copy.txt");
  EXPECT_EQ(Shell("diff -r '" + expected + "' '" + target + "'"), 0);
  EXPECT_EQ(Shell("diff -r '" + fRoot + "/before' '" + fTree + "'"), 0) << "a copy keeps them";

  // A move with "Replace" for all: one question, every file replaced and
  // gone from its folder.
  const std::string moved = fRoot + "/moved";
  WriteOldFiles(moved);
  fAnswered = 0;
  std::map<std::string, TConflictAnswer> replaceAll;
  for (const std::string& file : Files())
    replaceAll[fs::path(file).filename().string()] = {kReplace, true};
  AnswerConflicts(replaceAll);
  ASSERT_TRUE(Execute([&](TMoveOptionsFrame& pFrame) {
    pFrame.MoveRadioButton()->click();
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    ChooseAsk(pFrame);
    pFrame.PathEdit()->SetPath(moved);
  }));
  StopAnswering();
  EXPECT_EQ(fAnswered, 1u);
  EXPECT_EQ(Shell("diff -r '" + fRoot + "/before' '" + moved + "'"), 0);
  EXPECT_TRUE(fs::is_empty(fTree));
  // The choice is kept for the next run.
  EXPECT_EQ(fOptions->GetLastUsedFileOperationOptions().CollisionBehavior,
            TFileCollisionBehavior::AskIfExisting);
}

TEST_F(MainWindowFileOperationsTest, ConflictsInTheZipFileAreAskedPerItemAndForAll) {
  OpenOverTree();
  SelectAll();
  const std::string old = fRoot + "/old";
  WriteOldFiles(old);
  const std::string archive = fRoot + "/out.zip";
  ASSERT_EQ(Shell("cd '" + old + "' && zip -q '" + archive + "' ./*"), 0);
  AnswerConflicts({{"a b.txt", {kSkip}},
                   {"q'uote.txt", {kReplace}},
                   {"$dollar.txt", {kKeepBoth}},
                   {"-dash.txt", {kSkip}}});
  ASSERT_TRUE(Execute([&](TMoveOptionsFrame& pFrame) {
    pFrame.ZipRadioButton()->click();
    pFrame.ZipKeepCheckBox()->setChecked(true);
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    ChooseAsk(pFrame);
    pFrame.PathEdit()->SetPath(archive);
  }));
  StopAnswering();
  EXPECT_EQ(fAnswered, 4u);
  const std::string expected = fRoot + "/expected";
  fs::copy(old, expected, fs::copy_options::recursive);
  fs::copy_file(fTree + "/q'uote.txt", expected + "/q'uote.txt",
                fs::copy_options::overwrite_existing);
  fs::copy_file(fTree + "/$dollar.txt", expected + "/$dollar - Copy.txt");
  const std::string unpacked = fRoot + "/unpacked";
  ASSERT_EQ(Shell("unzip -q '" + archive + "' -d '" + unpacked + "'"), 0);
  EXPECT_EQ(Shell("diff -r '" + expected + "' '" + unpacked + "'"), 0);
  EXPECT_EQ(Shell("diff -r '" + fRoot + "/before' '" + fTree + "'"), 0) << "the sources stay";

  // Moved into it with "Keep both" for all: one question; each file comes
  // in beside what is there, and leaves the disk.
  fAnswered = 0;
  std::map<std::string, TConflictAnswer> keepAll;
  for (const std::string& file : Files())
    keepAll[fs::path(file).filename().string()] = {kKeepBoth, true};
  AnswerConflicts(keepAll);
  ASSERT_TRUE(Execute([&](TMoveOptionsFrame& pFrame) {
    pFrame.ZipRadioButton()->click();
    pFrame.ZipKeepCheckBox()->setChecked(false);
    pFrame.PreserveDirStructureCheckBox()->setChecked(false);
    ChooseAsk(pFrame);
    pFrame.PathEdit()->SetPath(archive);
  }));
  StopAnswering();
  EXPECT_EQ(fAnswered, 1u);
  for (const char* name : {"a b", "q'uote", "-dash"})
    fs::copy_file(fRoot + "/before/" + name + ".txt", expected + "/" + name + " - Copy.txt");
  fs::copy_file(fRoot + "/before/$dollar.txt", expected + "/$dollar - Copy 2.txt");
  fs::remove_all(unpacked);
  ASSERT_EQ(Shell("unzip -q '" + archive + "' -d '" + unpacked + "'"), 0);
  EXPECT_EQ(Shell("diff -r '" + expected + "' '" + unpacked + "'"), 0);
  EXPECT_TRUE(fs::is_empty(fTree));
}

} // namespace
} // namespace norvane
