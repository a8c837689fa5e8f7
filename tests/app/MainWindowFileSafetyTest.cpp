// The main window's file operations on what must not be lost, offscreen.
// A crafted NTFS volume (an image of tools' making, mounted read-write by
// ntfs-3g, with record names patched afterwards) is the search location: a
// record named "A/inA.txt" (a name NTFS forbids) is listed escaped as
// "A%2FinA.txt", and a real file of that literal name as "A%252FinA.txt".
// The File operations dialog's copy, move and delete reach the real file
// for the second row and refuse the first, which names another file; F2
// renames on the ntfs-3g mount; a delete of a row whose name the file system
// cannot look up says so and the row stays. The permanent delete waits for
// an explicit "Yes" (Enter answers "No"), and the plain one says that the
// items go to the trash. Files are checked through ntfs-3g's view (ls, cat)
// and with trash-list.
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/ResultListPresenter.h"
#include "app/SearchBoxDialogs.h"
#include "fileops/MoveDialog.h"
#include "fileops/MoveOptionsFrame.h"
#include "presenters/views/ItemDialogs.h"
#include "searchui/CustomStyleDropdown.h"
#include "shellui/PathEdit.h"
#include "tests/app/MainWindowTestSupport.h"
#include "sources/WebDavStorage.h"
#include "tests/support/CraftedNtfsNames.h"
#include "tests/support/SuiteServerTest.h"
#include "tests/support/WebDavServer.h"
#include "tests/support/WritableNtfsMount.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Edit.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QRadioButton>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// Standard output of a shell command, without its last line break.
std::string SafetyOutput(const std::string& pCommand) {
  std::string output;
  if (FILE* pipe = ::popen((pCommand + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      output.append(buffer, got);
    ::pclose(pipe);
  }
  while (!output.empty() && output.back() == '\n')
    output.pop_back();
  return output;
}

std::string SafetyQuote(const std::string& pText) {
  std::string quoted = "'";
  for (char c : pText)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

/// The texts of a dialog's labels, one after the other.
std::string SafetyLabels(QWidget* pDialog) {
  std::string text;
  for (const QLabel* label : pDialog->findChildren<QLabel*>())
    text += label->text().toStdString() + "\n";
  return text;
}

class MainWindowFileSafetyTest : public test::TMainWindowTest {
protected:
  MainWindowFileSafetyTest() : TMainWindowTest("norvane-filesafety") {}

  void SetUp() override {
    TMainWindowTest::SetUp();
    if (const char* old = std::getenv("XDG_DATA_HOME"))
      fOldDataHome = old;
    fs::create_directories(fRoot + "/data");
    ::setenv("XDG_DATA_HOME", (fRoot + "/data").c_str(), 1);
    TDSMDialog::SetItemListShower([this](const THierarchicalObjects& pItems,
                                         const std::vector<TShellColumnId>&,
                                         const std::string& pMessage, const std::string&) {
      fListedMessage = pMessage;
      fListed += pItems.size();
    });
  }

  void TearDown() override {
    TMainWindowTest::TearDown();
    TDSMDialog::SetItemListShower(nullptr);
    if (fOldDataHome)
      ::setenv("XDG_DATA_HOME", fOldDataHome->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }

  /// Opens the window over pFolder (a folder, or a location the settings
  /// hold with pStored) with "*" and waits until it lists pExpected.
  void OpenOver(const std::string& pFolder, const std::set<std::string>& pExpected,
                bool pStored = false) {
    if (pStored)
      fOptions->SetSearchPaths({pFolder});
    MakeWindow();
    if (!pStored)
      fWindow->SearchComboBox()->SetText("*");
    fWindow->HandleCommandLine(pStored ? std::string() : "\"" + pFolder + "\"");
    ASSERT_TRUE(fWindow->isVisible());
    fWindow->activateWindow();
    if (pStored) {
      // The stored location's fill runs the search nothing was typed for;
      // the query is typed then.
      ASSERT_TRUE(WaitForTheLocationsFills());
      QWidget* edit = fWindow->SearchComboBox()->EditField();
      edit->setFocus();
      QTest::keyClicks(edit, "*");
    }
    ASSERT_TRUE(DriveUntil([&] {
      const std::set<std::string> listed = ListedPaths();
      return fSearch->GetStartCount() > 0 && fSearch->IsSettled() &&
             std::includes(listed.begin(), listed.end(), pExpected.begin(), pExpected.end());
    })) << ListedPaths().size();
  }

  /// What happens when "File operations" is chosen over the selection: a
  /// message (its labels in pTold, closed with its first button), or the
  /// dialog, which pFill fills before "Execute". Waits for the run a
  /// dialog started. False when neither came.
  bool ChooseFileOperation(const std::function<void(TMoveOptionsFrame&)>& pFill, std::string& pTold,
                           bool pConfirmDelete = false) {
    const auto before = fWindow->SearchBoxDialogs()->LastFileOperationRun();
    bool shown = false;
    test::WhenModalShows([&](QWidget* pModal) {
      shown = true;
      auto* dialog = qobject_cast<TMoveToDialog*>(pModal);
      if (!dialog) {
        pTold = SafetyLabels(pModal);
        if (auto* first = pModal->findChild<QPushButton*>())
          first->click();
        else
          pModal->close();
        return;
      }
      pFill(*dialog->Frame());
      if (pConfirmDelete)
        test::WhenModalShows([](QWidget* pQuestion) {
          if (QAbstractButton* yes = test::FindButton(pQuestion, QStringLiteral("Button6")))
            yes->click();
        });
      dialog->OKButton()->click();
      if (dialog->isVisible())
        dialog->reject();
    });
    Run("MoveCheckedAction");
    if (!DriveUntil([&] { return shown; }))
      return false;
    const auto run = fWindow->SearchBoxDialogs()->LastFileOperationRun();
    return run == before || DriveUntil([&] { return run->IsFinished(); });
  }

  std::optional<std::string> fOldDataHome;
  std::string fListedMessage;
  size_t fListed = 0;
};

/// The crafted volume: Junk/A/inA.txt (a record whose name holds "/"),
/// Junk/A%2FinA.txt and Junk/B%2Fdel.txt (real files whose names only look
/// escaped), Junk/DXinD.txt (a record the folder index knows as CXinC.txt,
/// so the file system cannot look it up by that name), Junk/plain.txt.
class TCraftedVolume {
public:
  explicit TCraftedVolume(const std::string& pFolder) : fMount(pFolder) {
    if (!fMount.Mounted())
      return;
    const std::string junk = fMount.Point() + "/Junk";
    fs::create_directories(junk);
    for (const char* name : {"AXinA.txt", "A%2FinA.txt", "B%2Fdel.txt", "CXinC.txt", "plain.txt"})
      std::ofstream(junk + "/" + name) << "content of " << name;
    fMount.Unmount();
    std::string bytes;
    {
      std::ifstream in(fMount.Image(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    fRenamed = test::RenameInNtfsImage(bytes, u"AXinA.txt", u"A/inA.txt") +
               test::RenameInNtfsImage(bytes, u"CXinC.txt", u"DXinD.txt");
    {
      std::ofstream out(fMount.Image(), std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    fMount.Mount();
  }
  bool Ready() const { return fMount.Mounted() && fRenamed == 2; }
  std::string Junk() const { return fMount.Point() + "/Junk"; }
  const std::string& Point() const { return fMount.Point(); }

private:
  test::TWritableNtfsMount fMount;
  size_t fRenamed = 0;
};

TEST_F(MainWindowFileSafetyTest, TheFileOperationsDialogActsOnTheRealFileOfARowAndRefusesAForeignName) {
  TCraftedVolume volume(fRoot);
  if (!volume.Ready())
    GTEST_SKIP() << test::TWritableNtfsMount::SkipReason();
  const std::string junk = volume.Junk();
  const std::string foreign = junk + "/A%2FinA.txt";   // the record "A/inA.txt"
  const std::string literal = junk + "/A%252FinA.txt"; // the file "A%2FinA.txt"
  OpenOver(volume.Point(), {foreign, literal, junk + "/B%252Fdel.txt"});
  const std::string listing = SafetyOutput("ls -A " + SafetyQuote(junk));
  const std::string content = SafetyOutput("cat " + SafetyQuote(junk + "/A%2FinA.txt"));
  ASSERT_EQ(content, "content of A%2FinA.txt");

  // The foreign row: whatever is chosen, nothing happens to the file its
  // shown path names, and the user is told why.
  struct TChoice {
    const char* Name;
    std::function<void(TMoveOptionsFrame&)> Fill;
  };
  const std::string target = fRoot + "/target";
  const std::vector<TChoice> choices = {
      {"copy",
       [&](TMoveOptionsFrame& pFrame) {
         pFrame.CopyRadioButton()->click();
         pFrame.PreserveDirStructureCheckBox()->setChecked(false);
         pFrame.PathEdit()->SetPath(target);
       }},
      {"move",
       [&](TMoveOptionsFrame& pFrame) {
         pFrame.MoveRadioButton()->click();
         pFrame.PreserveDirStructureCheckBox()->setChecked(false);
         pFrame.PathEdit()->SetPath(target);
       }},
      {"delete",
       [](TMoveOptionsFrame& pFrame) {
         pFrame.DeleteRadioButton()->click();
         pFrame.RecycleCheckBox()->setChecked(false);
       }},
  };
  for (const TChoice& choice : choices) {
    SCOPED_TRACE(choice.Name);
    Select({foreign});
    std::string told;
    ASSERT_TRUE(ChooseFileOperation(choice.Fill, told, true));
    EXPECT_NE(told.find("cannot be a file name on this system"), std::string::npos) << told;
    EXPECT_EQ(SafetyOutput("ls -A " + SafetyQuote(junk)), listing);
    EXPECT_EQ(SafetyOutput("cat " + SafetyQuote(junk + "/A%2FinA.txt")), content);
    EXPECT_FALSE(fs::exists(target));
  }

  // The literal row is that file: copied, then moved, by its real name.
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    Select({literal});
    std::string told;
    const std::string into = fRoot + (move ? "/moved" : "/copied");
    ASSERT_TRUE(ChooseFileOperation(
        [&](TMoveOptionsFrame& pFrame) {
          (move ? pFrame.MoveRadioButton() : pFrame.CopyRadioButton())->click();
          pFrame.PreserveDirStructureCheckBox()->setChecked(false);
          pFrame.PathEdit()->SetPath(into);
        },
        told));
    EXPECT_EQ(told, "");
    EXPECT_EQ(SafetyOutput("cat " + SafetyQuote(into + "/A%2FinA.txt")), content);
    EXPECT_EQ(SafetyOutput("ls -A " + SafetyQuote(into)), "A%2FinA.txt");
  }
  EXPECT_FALSE(fs::exists(junk + "/A%2FinA.txt")) << "moved away";
  EXPECT_TRUE(DriveUntil([&] { return RowOf(literal) == nullptr; })) << "its row leaves the list";
  EXPECT_NE(RowOf(foreign), nullptr);
  EXPECT_EQ(SafetyOutput("cat " + SafetyQuote(junk + "/AXinA.txt")), "content of AXinA.txt")
      << "the crafted record's file is untouched";

  // Deleted for good by its real name.
  Select({junk + "/B%252Fdel.txt"});
  std::string told;
  ASSERT_TRUE(ChooseFileOperation(
      [](TMoveOptionsFrame& pFrame) {
        pFrame.DeleteRadioButton()->click();
        pFrame.RecycleCheckBox()->setChecked(false);
      },
      told, true));
  EXPECT_FALSE(fs::exists(junk + "/B%2Fdel.txt"));
  EXPECT_EQ(SafetyOutput("ls -A " + SafetyQuote(junk)), "AXinA.txt\nCXinC.txt\nplain.txt");
}

TEST_F(MainWindowFileSafetyTest, RenamesWorkOnAnNtfs3gMountAndADeleteThatFindsNothingSaysSo) {
  TCraftedVolume volume(fRoot);
  if (!volume.Ready())
    GTEST_SKIP() << test::TWritableNtfsMount::SkipReason();
  const std::string junk = volume.Junk();
  OpenOver(volume.Point(), {junk + "/plain.txt", junk + "/DXinD.txt"});

  // F2 on ntfs-3g, where renameat2's flags are refused.
  Select({junk + "/plain.txt"});
  std::string refusal;
  // A refused rename tells why in a message of its own.
  QPointer<QTimer> failure = test::WhenModalShows([&refusal](QWidget* pMessage) {
    refusal = SafetyLabels(pMessage);
    if (auto* first = pMessage->findChild<QPushButton*>())
      first->click();
  });
  QTest::keyClick(&Tree(), Qt::Key_F2);
  auto* editor = qobject_cast<QLineEdit*>(Tree().NodeEditor());
  ASSERT_NE(editor, nullptr) << "F2 started no edit";
  editor->setText("renamed it's.txt");
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_TRUE(
      DriveUntil([&] { return fs::exists(junk + "/renamed it's.txt") || !refusal.empty(); }));
  delete failure.data();
  EXPECT_EQ(refusal, "");
  EXPECT_EQ(SafetyOutput("cat " + SafetyQuote(junk + "/renamed it's.txt")),
            "content of plain.txt");
  EXPECT_FALSE(fs::exists(junk + "/plain.txt"));

  // The index lists DXinD.txt; the file system finds no such name.
  const std::string unseen = junk + "/DXinD.txt";
  const std::string listing = SafetyOutput("ls -A " + SafetyQuote(junk));
  Select({unseen});
  std::string told;
  test::WhenModalShows([&told](QWidget* pQuestion) {
    // The message comes when the run has ended, in a modal loop of its own.
    test::WhenModalShows([&told](QWidget* pMessage) {
      told = SafetyLabels(pMessage);
      if (auto* first = pMessage->findChild<QPushButton*>())
        first->click();
    });
    if (QAbstractButton* yes = test::FindButton(pQuestion, QStringLiteral("Button6")))
      yes->click();
  });
  Run("DeleteAction");
  ASSERT_TRUE(DriveUntil([&] { return !told.empty(); }));
  EXPECT_NE(told.find("were not found"), std::string::npos) << told;
  EXPECT_NE(told.find(unseen), std::string::npos) << told;
  EXPECT_NE(RowOf(unseen), nullptr) << "the row stays";
  EXPECT_EQ(SafetyOutput("ls -A " + SafetyQuote(junk)), listing);
}

TEST_F(MainWindowFileSafetyTest, ThePermanentDeleteWaitsForYesAndThePlainOneSaysWhereItemsGo) {
  const std::string tree = fRoot + "/tree";
  fs::create_directories(tree);
  for (const char* name : {"a.txt", "b.txt"})
    std::ofstream(tree + "/" + name) << name;
  OpenOver(tree, {tree + "/a.txt", tree + "/b.txt"});

  // Shift+Delete, then Enter: the default answer keeps the file.
  Select({tree + "/a.txt"});
  bool noIsDefault = false;
  std::string permanentText;
  test::WhenModalShows([&](QWidget* pDialog) {
    permanentText = SafetyLabels(pDialog);
    auto* no = qobject_cast<QPushButton*>(test::FindButton(pDialog, QStringLiteral("Button7")));
    noIsDefault = no && no->isDefault();
    QTest::keyClick(pDialog, Qt::Key_Return);
  });
  QTest::keyClick(&Tree(), Qt::Key_Delete, Qt::ShiftModifier);
  ASSERT_TRUE(DriveUntil([&] { return !permanentText.empty(); }));
  EXPECT_TRUE(noIsDefault) << "\"No\" is the default button";
  EXPECT_NE(permanentText.find("permanently delete"), std::string::npos) << permanentText;

  // The plain delete says that the item goes to the trash, and it does.
  Select({tree + "/b.txt"});
  std::string plainText;
  test::WhenModalShows([&](QWidget* pDialog) {
    plainText = SafetyLabels(pDialog);
    test::FindButton(pDialog, QStringLiteral("Button6"))->click();
  });
  Run("DeleteAction");
  ASSERT_TRUE(DriveUntil([&] { return !plainText.empty() && !fs::exists(tree + "/b.txt"); }));
  EXPECT_NE(plainText.find("go to the trash"), std::string::npos) << plainText;
  const std::string trashed =
      SafetyOutput("XDG_DATA_HOME=" + SafetyQuote(fRoot + "/data") + " trash-list");
  EXPECT_NE(trashed.find(tree + "/b.txt"), std::string::npos) << trashed;
  EXPECT_EQ(trashed.find(tree + "/a.txt"), std::string::npos) << trashed;
  EXPECT_TRUE(fs::exists(tree + "/a.txt")) << "Enter deleted nothing";
  EXPECT_NE(RowOf(tree + "/a.txt"), nullptr);
}

class MainWindowNoTrashDeleteTest
    : public test::TSuiteServerTest<test::TWebDavServer, MainWindowFileSafetyTest> {
protected:
  void SetUp() override {
    if (!sServer)
      GTEST_SKIP() << "lighttpd with mod_webdav is not installed (scripts/install-deps installs it)";
    ASSERT_EQ(sStartError, "");
    MainWindowFileSafetyTest::SetUp();
    TWebDavRemoteStorageService::ForgetLocations();
  }
  void TearDown() override {
    MainWindowFileSafetyTest::TearDown();
    TWebDavRemoteStorageService::ForgetLocations();
  }
};

// A WebDAV server has no trash: Delete asks whether to remove the file from
// the server for good, and only "Yes" does. The served folder is the
// server's own view.
TEST_F(MainWindowNoTrashDeleteTest, DeleteOnALocationWithoutTrashAsksBeforeDeletingForGood) {
  const fs::path served = sServer->Root() / "dav" / "notrash";
  fs::create_directories(served);
  std::ofstream(served / "report.txt") << "remote report";
  const std::string location = sServer->Origin() + "/dav/notrash";
  const std::string file = location + "/report.txt";
  OpenOver(location, {file}, true);
  for (const bool forGood : {false, true}) {
    SCOPED_TRACE(forGood ? "yes" : "cancel");
    Select({file});
    std::string asked;
    test::WhenModalShows([&](QWidget* pQuestion) {
      // The plain delete's question first, then the one for good.
      test::WhenModalShows([&asked, forGood](QWidget* pForGood) {
        asked = SafetyLabels(pForGood);
        test::FindButton(pForGood, forGood ? QStringLiteral("Button6") : QStringLiteral("Button2"))
            ->click();
      });
      test::FindButton(pQuestion, QStringLiteral("Button6"))->click();
    });
    Run("DeleteAction");
    ASSERT_TRUE(DriveUntil([&] { return !asked.empty(); }));
    EXPECT_NE(asked.find("can not be moved to the recycle bin"), std::string::npos) << asked;
    if (forGood)
      EXPECT_TRUE(DriveUntil([&] { return !fs::exists(served / "report.txt"); }));
    else
      EXPECT_TRUE(fs::exists(served / "report.txt")) << "cancelled: the file stays";
  }
  EXPECT_TRUE(DriveUntil([&] { return RowOf(file) == nullptr; })) << "the deleted row leaves";
}

} // namespace
} // namespace norvane
