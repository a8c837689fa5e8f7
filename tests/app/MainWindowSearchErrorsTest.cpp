// What a search meets that it cannot read, through the real main window: a
// location with folders and files that refuse to be read (a FUSE view that
// refuses them to root too) and a dangling link. No box opens while the user
// types; the status bar says in one line what could not be read, and its
// link opens the list of paths in a window that fits the screen and
// scrolls. The count of the status bar follows the rows while a search is
// still running.
#include "app/MainForm.h"
#include "app/StatusBar.h"
#include "searchui/CustomStyleDropdown.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/support/DeniedFileSystem.h"
#include "tests/support/ShellCommands.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <stdlib.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

constexpr int cDeniedFolders = 75;
constexpr int cNotes = 30;

class MainWindowSearchErrorsTest : public test::TMainWindowTest {
protected:
  MainWindowSearchErrorsTest() : TMainWindowTest("norvane-searcherrors") {}
  // The mount lies outside the test's configuration folder, which goes
  // before the mount does; its own folder goes after it.
  ~MainWindowSearchErrorsTest() override {
    fDenied.Stop();
    std::error_code ignored;
    if (!fFolder.empty())
      fs::remove_all(fFolder, ignored);
  }

  void TearDown() override {
    fModalWatch.reset();
    // A search still reading a held file ends first.
    fDenied.Release();
    TMainWindowTest::TearDown();
  }

  /// A tree of notes (each holding "hello"); with pHeld one more note whose
  /// read waits for the test, else cDeniedFolders folders that cannot be
  /// listed (each with a note inside), a note that cannot be read and a
  /// dangling link named like a note; mounted as the view that refuses
  /// them. "" when it is up, else why not (the test skips).
  std::string MountTree(bool pHeld) {
    fFolder = (fs::temp_directory_path() / "norvane-searcherrors-XXXXXX").string();
    if (::mkdtemp(fFolder.data()) == nullptr)
      return "mkdtemp failed";
    const std::string source = fFolder + "/source";
    fs::create_directories(source + "/sub");
    for (int i = 0; i < cNotes; ++i)
      std::ofstream(source + fmt::format("/{}note{:02}.txt", i % 3 == 0 ? "sub/" : "", i))
          << "hello " << i << "\n";
    std::ofstream(source + "/other.txt") << "hello\n";
    if (pHeld) {
      // Nothing else that could not be read: no refresh of the bar for an
      // error stands in for the count's own.
      std::ofstream(source + "/sub/held note.txt") << "hello\n";
    } else {
      for (int i = 0; i < cDeniedFolders; ++i) {
        fs::create_directories(source + fmt::format("/denied{:02}", i));
        std::ofstream(source + fmt::format("/denied{:02}/note inside.txt", i)) << "hello\n";
      }
      std::ofstream(source + "/denied note.txt") << "hello\n";
      fs::create_symlink(fFolder + "/nothing here", source + "/note link");
    }
    fMount = fFolder + "/mount";
    fs::create_directory(fMount);
    return fDenied.Start(source, fMount);
  }

  /// Records every modal window that opens from now on and closes it, so
  /// that a box cannot hold the test.
  void WatchForModalWindows() {
    fModalWatch = std::make_unique<QTimer>();
    fModalWatch->setInterval(5);
    QObject::connect(fModalWatch.get(), &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible())
        return;
      if (fAnswerModal) {
        auto answer = std::exchange(fAnswerModal, nullptr);
        answer(modal);
        return;
      }
      std::string text = modal->windowTitle().toStdString();
      for (QLabel* label : modal->findChildren<QLabel*>())
        text += " | " + label->text().toStdString();
      fModals.push_back(text);
      if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
      else
        modal->close();
    });
    fModalWatch->start();
  }

  /// The window's top-level widgets on screen other than the window itself.
  std::vector<std::string> OtherWindowsShown() {
    std::vector<std::string> shown;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget != fWindow.get() && widget->isVisible() && widget->isWindow() &&
          !(widget->windowFlags() & Qt::ToolTip) &&
          (widget->windowType() == Qt::Dialog || widget->isModal()))
        shown.push_back(widget->metaObject()->className() + (" " + widget->windowTitle().toStdString()));
    return shown;
  }

  TMainForm& OpenWindowOnTheMount() {
    fOptions->SetSearchPaths({fMount + "/"});
    TMainForm& window = MakeWindow();
    window.HandleCommandLine("");
    window.resize(1100, 700);
    window.show();
    QApplication::setActiveWindow(&window);
    return window;
  }

  void Type(const QString& pText) {
    QWidget* edit = fWindow->SearchComboBox()->EditField();
    edit->setFocus();
    QTest::keyClicks(edit, pText);
  }

  /// The search of pQuery has run to its end.
  bool SearchedFor(const std::string& pQuery) {
    return DriveUntil([&] {
      std::shared_ptr<IMftSearchOptions> options = fSearch->GetSearchOptions();
      std::shared_ptr<IExpression> expression = options ? options->GetSearchExpression() : nullptr;
      return fSearch->IsSettled() && fSearch->GetSearchState() == TSearchState::ssFinished &&
             expression && expression->ToString().find(pQuery) != std::string::npos &&
             fWindow->SearchComboBox()->EditField()->text().toStdString() ==
                 fTyped;
    });
  }

  std::string ErrorsPanel() { return fWindow->StatusBar()->PanelText(TStatusbarPanels::kErrors); }
  std::string CountPanel() { return fWindow->StatusBar()->PanelText(TStatusbarPanels::kFound); }

  /// What find lists below the mount by the expression pFindArguments (its
  /// complaints about the refused folders aside).
  std::set<std::string> Find(const std::string& pFindArguments) {
    int status = 0;
    const std::string out =
        test::CommandOutput("find " + test::ShellQuote(fMount) + " " + pFindArguments + " 2>/dev/null", status);
    std::set<std::string> paths;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty())
        paths.insert(line);
    return paths;
  }

  struct TStatusbarPanels {
    static constexpr int kFound = TVellBaseSearchStatusPresenter::kFoundPanel;
    static constexpr int kErrors = TVellBaseSearchStatusPresenter::kErrorsPanel;
  };

  std::string fFolder;
  std::string fMount;
  std::string fTyped;
  test::TDeniedFileSystem fDenied;
  std::unique_ptr<QTimer> fModalWatch;
  std::vector<std::string> fModals;
  std::function<void(QWidget*)> fAnswerModal;
};

TEST_F(MainWindowSearchErrorsTest, WhatASearchCannotReadIsOneLineOfTheStatusBarAndNoBox) {
  if (const std::string why = MountTree(false); !why.empty())
    GTEST_SKIP() << why;
  // find sees the same refusals: the view refuses them to this user.
  int status = 0;
  test::CommandOutput("find " + test::ShellQuote(fMount) + " >/dev/null 2>&1", status);
  ASSERT_NE(status, 0) << "find read every folder of the view";
  TMainForm& window = OpenWindowOnTheMount();
  WatchForModalWindows();

  // A name search: the folders that could not be listed are one line.
  fTyped = "note";
  Type("note");
  ASSERT_TRUE(SearchedFor("note")) << ListedPaths().size() << " rows";
  const std::set<std::string> named = Find("-name '*note*'");
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths(true) == named; }))
      << ListedPaths().size() << " rows";
  EXPECT_TRUE(DriveUntil([&] { return ErrorsPanel() == "75 folders could not be read"; }))
      << ErrorsPanel();
  EXPECT_TRUE(fModals.empty()) << fModals.front();
  EXPECT_TRUE(OtherWindowsShown().empty()) << OtherWindowsShown().front();

  // Typing goes on, into the search field: a content search now, which
  // meets the file it may not read as well.
  fTyped = "note content:hello";
  Type(" content:hello");
  ASSERT_TRUE(SearchedFor("hello")) << ListedPaths().size() << " rows";
  std::set<std::string> readable;
  for (const std::string& path : Find("-type f -name '*note*'"))
    if (path.find("denied") == std::string::npos)
      readable.insert(path);
  ASSERT_EQ(readable.size(), size_t{cNotes});
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths(true) == readable; }))
      << ListedPaths().size() << " rows";
  EXPECT_TRUE(DriveUntil([&] { return ErrorsPanel() == "76 folders and files could not be read"; }))
      << ErrorsPanel();
  EXPECT_TRUE(DriveUntil([&] {
    return CountPanel().find(fmt::format("{} files found", cNotes)) != std::string::npos;
  })) << CountPanel();
  EXPECT_TRUE(fModals.empty()) << fModals.front();
  EXPECT_TRUE(OtherWindowsShown().empty()) << OtherWindowsShown().front();

  // The link opens the list: every path with its error, in a window that
  // fits the screen and scrolls.
  std::set<std::string> listed;
  QRect dialogFrame, screen;
  int scrollRange = -1;
  bool answered = false;
  fAnswerModal = [&](QWidget* pModal) {
    answered = true;
    dialogFrame = pModal->frameGeometry();
    screen = pModal->screen()->availableGeometry();
    if (auto* tree = pModal->findChild<TVirtualStringTreeEx*>()) {
      for (TVirtualNode* node = tree->GetFirst(); node; node = tree->GetNext(node))
        listed.insert(tree->Text(node, 0) + " | " + tree->Text(node, 1));
      scrollRange = tree->verticalScrollBar()->maximum();
    }
    if (auto* dialog = qobject_cast<QDialog*>(pModal))
      dialog->accept();
  };
  TVellStatusBar& bar = *window.StatusBar();
  QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.PanelRect(TStatusbarPanels::kErrors).center());
  ASSERT_TRUE(DriveUntil([&] { return answered; }));
  ASSERT_EQ(listed.size(), size_t{cDeniedFolders + 1});
  EXPECT_EQ(listed.count(fMount + "/denied note.txt | The file \"" + fMount +
                         "/denied note.txt\" could not be opened: Permission denied"),
            1u)
      << *listed.begin();
  EXPECT_EQ(listed.count(fMount + "/denied07 | Permission denied: " + fMount + "/denied07"), 1u)
      << *listed.rbegin();
  EXPECT_TRUE(screen.contains(dialogFrame))
      << fmt::format("{},{} {}x{} on {},{} {}x{}", dialogFrame.x(), dialogFrame.y(),
                     dialogFrame.width(), dialogFrame.height(), screen.x(), screen.y(),
                     screen.width(), screen.height());
  EXPECT_GT(scrollRange, 0) << "the list does not scroll";
  EXPECT_TRUE(fModals.empty()) << fModals.front();
}

TEST_F(MainWindowSearchErrorsTest, TheCountFollowsTheRowsWhileTheSearchRuns) {
  if (const std::string why = MountTree(true); !why.empty())
    GTEST_SKIP() << why;
  TMainForm& window = OpenWindowOnTheMount();
  WatchForModalWindows();
  ASSERT_TRUE(WaitForTheLocationsFills());
  fTyped = "content:hello";
  Type("content:hello");
  // The held note keeps the search running; what it listed meanwhile is
  // counted in the status bar.
  ASSERT_TRUE(DriveUntil([&] { return fDenied.WasAsked(); }));
  EXPECT_TRUE(DriveUntil([&] {
    const size_t rows = ListedPaths().size();
    return rows > 0 && fSearch->GetSearchState() == TSearchState::ssSearching &&
           CountPanel().find(fmt::format("{} files found", rows)) != std::string::npos;
  })) << ListedPaths().size() << " rows, " << CountPanel();
  EXPECT_EQ(fSearch->GetSearchState(), TSearchState::ssSearching);
  // Released, the search ends with every note and the held one counted.
  fDenied.Release();
  EXPECT_TRUE(DriveUntil([&] {
    return fSearch->IsSettled() && ListedPaths().size() == size_t{cNotes + 2} &&
           CountPanel().find(fmt::format("{} files found", cNotes + 2)) != std::string::npos;
  })) << ListedPaths().size() << " rows, " << CountPanel();
  EXPECT_EQ(ErrorsPanel(), "");
  EXPECT_TRUE(fModals.empty()) << fModals.front();
  (void)window;
}

} // namespace
} // namespace norvane
