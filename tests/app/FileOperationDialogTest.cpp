// The file-operation dialog and its options frame, offscreen: the rows each
// operation type shows, the round trip of the options record through the
// frame (the link type, the structure level, boxes that are hidden or
// disabled, a collision value the combo does not offer, a user without
// administrator rights), the checks of "Execute" with their texts, the modal
// results, and the refusal of a destructive run without a user interface.
#include "fileops/MoveDialog.h"
#include "fileops/MoveOptionsFrame.h"
#include "foundation/DestructiveConfirmation.h"
#include "foundation/Exceptions.h"
#include "model/HierarchicalObject.h"
#include "platform/SecretStore.h"
#include "settings/CredentialStore.h"
#include "settings/GlobalOptionsCommon.h"
#include "shellui/PathEdit.h"
#include "tests/fileops/RemoteRootSupport.h"
#include "tests/support/ShellCommands.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using test::CommandOutput;

using TType = TFileOperationType;
using TFlag = TFileOperationFlag;

// --- Visibility table -------------------------------------------------------------------

struct TRowCase {
  TType Type;
  // existing, shortcut, zipkeep, recycle, deleteempty, permissions, timestamps, dirlevel,
  // options group, destination, logging group, undo row
  std::string Shown;
};

TEST(FileOperationFrameTest, EachOperationTypeShowsItsOwnRows) {
  const TRowCase cases[] = {
      {TType::MoveOperation, "xx..xxxxxxxx"},   {TType::CopyOperation, "x....xxxxxxx"},
      {TType::DeleteOperation, "...xx...x.x."}, {TType::DeleteNoUndoOperation, "...xx...x.x."},
      {TType::ZipOperation, "x.x.x..xxxx."},    {TType::ExecOperation, ".........xx."},
      {TType::NoOperation, "........x..."},
  };
  TMoveOptionsFrame frame;
  frame.IsUserAnAdmin = [] { return true; };
  for (const TRowCase& row : cases) {
    frame.SetMoveType(row.Type);
    const QWidget* controls[] = {frame.HandleExistingPanel(),
                                 frame.LeaveShortcutPanel(),
                                 frame.ZipKeepCheckBox(),
                                 frame.RecycleCheckBox(),
                                 frame.DeleteEmptyFoldersCheckBox(),
                                 frame.PreservePermissionsCheckBox(),
                                 frame.PreserveTimeStampsCheckbox(),
                                 frame.PreserveDirLevelPanel(),
                                 frame.MoveOptionsPanel(),
                                 frame.DestinationPanel(),
                                 frame.LoggingPanel(),
                                 frame.UndoScriptPanel()};
    std::string shown;
    for (const QWidget* control : controls)
      shown += control->isHidden() ? '.' : 'x';
    EXPECT_EQ(shown, row.Shown) << EnumIdentifier(row.Type);
    EXPECT_EQ(frame.MoveType(), row.Type);
    EXPECT_EQ(frame.DestinationPathNeeded(), row.Type != TType::DeleteOperation &&
                                                 row.Type != TType::DeleteNoUndoOperation &&
                                                 row.Type != TType::NoOperation);
  }
  EXPECT_THROW(frame.SetMoveType(TType::PasteOperation), EUnknownEnumException);
  EXPECT_THROW(frame.SetMoveType(TType::CompressOperation), EUnknownEnumException);
}

// --- Apply / AssignTo -------------------------------------------------------------------

struct TRoundTrip {
  const char* Name;
  TFileOperationOptions In;
  bool Admin;
  TFileOperationOptions Out;
};

TFileOperationOptions
Record(TType pType, TFileOperationFlags pFlags, int pLevel,
       TFileCollisionBehavior pCollision = TFileCollisionBehavior::KeepExisting,
       std::string pDestination = "/data/out") {
  return TFileOperationOptions::Create(std::move(pDestination), pType, pFlags, pCollision, pLevel);
}

TFileOperationOptions WithLog(TFileOperationOptions pOptions, bool pCreate, std::string pName) {
  pOptions.CreateLogFile = pCreate;
  pOptions.LogFileName = std::move(pName);
  return pOptions;
}

TFileOperationOptions WithUndo(TFileOperationOptions pOptions, bool pCreate, std::string pName) {
  pOptions.CreateUndoScript = pCreate;
  pOptions.UndoScriptName = std::move(pName);
  return pOptions;
}

TEST(FileOperationFrameTest, ApplyAndAssignToGiveBackWhatTheShownControlsHold) {
  using TC = TFileCollisionBehavior;
  const auto damaged = static_cast<TC>(200);
  const std::string url = "webdav://user:secret@127.0.0.1:8080/dav";
  const TRoundTrip cases[] = {
      {"short-cut wins over link",
       Record(TType::MoveOperation, {TFlag::CreateShortCuts, TFlag::CreateLinks}, 1), true,
       Record(TType::MoveOperation, {TFlag::CreateShortCuts}, 1)},
      {"link", Record(TType::MoveOperation, {TFlag::CreateLinks}, 1), true,
       Record(TType::MoveOperation, {TFlag::CreateLinks}, 1)},
      {"neither link", Record(TType::MoveOperation, {}, 1), true,
       Record(TType::MoveOperation, {}, 1)},
      {"level -1 unchecks the structure box", Record(TType::MoveOperation, {}, -1), true,
       Record(TType::MoveOperation, {}, -1)},
      {"level 0", Record(TType::CopyOperation, {}, 0), true, Record(TType::CopyOperation, {}, 0)},
      {"level 3", Record(TType::ZipOperation, {}, 3, TC::KeepExisting, "/d/a.zip"), true,
       Record(TType::ZipOperation, {}, 3, TC::KeepExisting, "/d/a.zip")},
      {"copy never deletes empty folders",
       Record(TType::CopyOperation, {TFlag::DeleteEmptyFolders, TFlag::PreserveTimestamps}, 1),
       true, Record(TType::CopyOperation, {TFlag::PreserveTimestamps}, 1)},
      {"move keeps delete-empty-folders",
       Record(TType::MoveOperation, {TFlag::DeleteEmptyFolders}, 1), true,
       Record(TType::MoveOperation, {TFlag::DeleteEmptyFolders}, 1)},
      {"a zip that keeps its sources deletes no folder",
       Record(TType::ZipOperation, {TFlag::KeepAfterZip, TFlag::DeleteEmptyFolders}, 1,
              TC::KeepExisting, "/d/a.zip"),
       true, Record(TType::ZipOperation, {TFlag::KeepAfterZip}, 1, TC::KeepExisting, "/d/a.zip")},
      {"a zip that removes its sources may delete folders",
       Record(TType::ZipOperation, {TFlag::DeleteEmptyFolders}, 1, TC::KeepExisting, "/d/a.zip"),
       true,
       Record(TType::ZipOperation, {TFlag::DeleteEmptyFolders}, 1, TC::KeepExisting, "/d/a.zip")},
      {"administrator preserves permissions",
       Record(TType::MoveOperation, {TFlag::PreservePermissions}, 1), true,
       Record(TType::MoveOperation, {TFlag::PreservePermissions}, 1)},
      {"no administrator, no permissions",
       Record(TType::MoveOperation, {TFlag::PreservePermissions}, 1), false,
       Record(TType::MoveOperation, {}, 1)},
      {"rename-new is not offered", Record(TType::CopyOperation, {}, 1, TC::RenameNewIfExisting),
       true, Record(TType::CopyOperation, {}, 1, TC::KeepExisting)},
      {"a damaged collision value", Record(TType::CopyOperation, {}, 1, damaged), true,
       Record(TType::CopyOperation, {}, 1, TC::KeepExisting)},
      {"replace older", Record(TType::MoveOperation, {}, 1, TC::ReplaceOlderExisting), true,
       Record(TType::MoveOperation, {}, 1, TC::ReplaceOlderExisting)},
      {"ask per conflict", Record(TType::CopyOperation, {}, 1, TC::AskIfExisting), true,
       Record(TType::CopyOperation, {}, 1, TC::AskIfExisting)},
      {"ask per zip entry", Record(TType::ZipOperation, {}, 1, TC::AskIfExisting, "/d/a.zip"),
       true, Record(TType::ZipOperation, {}, 1, TC::AskIfExisting, "/d/a.zip")},
      {"checked log without name", WithLog(Record(TType::CopyOperation, {}, 1), true, ""), true,
       WithLog(Record(TType::CopyOperation, {}, 1), false, "")},
      {"log and undo",
       WithUndo(WithLog(Record(TType::MoveOperation, {}, 1), true, "/l.csv"), true, "/u.sh"), true,
       WithUndo(WithLog(Record(TType::MoveOperation, {}, 1), true, "/l.csv"), true, "/u.sh")},
      {"recycle", Record(TType::DeleteOperation, {}, 1, TC::KeepExisting, ""), true,
       Record(TType::DeleteOperation, {}, 1, TC::KeepExisting, "")},
      {"delete for good", Record(TType::DeleteNoUndoOperation, {}, 1, TC::KeepExisting, ""), true,
       Record(TType::DeleteNoUndoOperation, {}, 1, TC::KeepExisting, "")},
      {"a URL keeps its credentials for the run",
       Record(TType::CopyOperation, {}, 1, TC::KeepExisting, url), true,
       Record(TType::CopyOperation, {}, 1, TC::KeepExisting, url)},
  };
  for (const TRoundTrip& row : cases) {
    TMoveOptionsFrame frame;
    frame.IsUserAnAdmin = [admin = row.Admin] { return admin; };
    frame.Apply(row.In);
    TFileOperationOptions out = TFileOperationOptions::NoOperation();
    frame.AssignTo(out);
    EXPECT_EQ(out.OperationType, row.Out.OperationType) << row.Name;
    EXPECT_EQ(out.Destination, row.Out.Destination) << row.Name;
    EXPECT_EQ(out.Flags.Bits(), row.Out.Flags.Bits()) << row.Name;
    EXPECT_EQ(out.CollisionBehavior, row.Out.CollisionBehavior) << row.Name;
    EXPECT_EQ(out.PreserveDirLevel, row.Out.PreserveDirLevel) << row.Name;
    EXPECT_EQ(out.CreateLogFile, row.Out.CreateLogFile) << row.Name;
    EXPECT_EQ(out.LogFileName, row.Out.LogFileName) << row.Name;
    EXPECT_EQ(out.CreateUndoScript, row.Out.CreateUndoScript) << row.Name;
    EXPECT_EQ(out.UndoScriptName, row.Out.UndoScriptName) << row.Name;
  }
}

TEST(FileOperationFrameTest, APermissionsBoxOfAUserWithoutAdministratorRightsSaysSoAndIsOff) {
  for (const bool admin : {false, true}) {
    TMoveOptionsFrame frame;
    frame.IsUserAnAdmin = [admin] { return admin; };
    frame.Apply(Record(TType::CopyOperation, {TFlag::PreservePermissions}, 1));
    QCheckBox* box = frame.PreservePermissionsCheckBox();
    EXPECT_EQ(box->isEnabled(), admin);
    EXPECT_EQ(box->text().toStdString(),
              admin ? "&Preserve permissions of the original items"
                    : "&Preserve permissions of the original items (Admin-Mode only)");
    EXPECT_EQ(frame.MoveFlags().Contains(TFlag::PreservePermissions), admin);
  }
}

TEST(FileOperationFrameTest, TheDependentControlsFollowTheirBoxes) {
  TMoveOptionsFrame frame;
  frame.IsUserAnAdmin = [] { return true; };
  frame.Apply(Record(TType::MoveOperation, {TFlag::DeleteEmptyFolders}, 2));
  EXPECT_TRUE(frame.PreserveDirLevelSpinEdit()->isEnabled());
  EXPECT_EQ(frame.PreserveDirLevelSpinEdit()->value(), 2);
  frame.PreserveDirStructureCheckBox()->click();
  EXPECT_FALSE(frame.PreserveDirLevelSpinEdit()->isEnabled());
  EXPECT_EQ(frame.PreserveDirectoryLevel(), -1) << "whatever the spin value";
  // Leaving a shortcut unchecks and disables the empty-folder deletion.
  EXPECT_TRUE(frame.DeleteEmptyFoldersCheckBox()->isEnabled());
  frame.LeaveShortcutCheckbox()->click();
  EXPECT_TRUE(frame.LeaveShortcutComboBox()->isEnabled());
  EXPECT_FALSE(frame.DeleteEmptyFoldersCheckBox()->isChecked());
  EXPECT_FALSE(frame.DeleteEmptyFoldersCheckBox()->isEnabled());
  // The log's and undo script's names are editable while their boxes are on.
  EXPECT_FALSE(frame.LogFilePathEdit()->isEnabled());
  frame.LogOperationsCheckBox()->click();
  EXPECT_TRUE(frame.LogFilePathEdit()->isEnabled());
  frame.UndoScriptCheckBox()->click();
  EXPECT_TRUE(frame.UndoScriptPathEdit()->isEnabled());
  // A ZIP that keeps its items offers no folder deletion.
  frame.SetMoveType(TType::ZipOperation);
  EXPECT_TRUE(frame.DeleteEmptyFoldersCheckBox()->isEnabled());
  frame.ZipKeepCheckBox()->click();
  EXPECT_FALSE(frame.DeleteEmptyFoldersCheckBox()->isEnabled());
}

TEST(FileOperationFrameTest, TheDefaultDestinationsLieInTheHomeFolderNeverInTheTemporaryOne) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const std::string base = std::string(home) + (std::string(home).ends_with('/') ? "" : "/");
  EXPECT_EQ(TMoveOptionsFrame::DefaultDestination(TType::MoveOperation), base + "ObsoleteFiles");
  EXPECT_EQ(TMoveOptionsFrame::DefaultDestination(TType::CopyOperation), base + "ObsoleteFiles");
  EXPECT_EQ(TMoveOptionsFrame::DefaultDestination(TType::ZipOperation), base + "ObsoleteFiles.zip");
  EXPECT_EQ(TMoveOptionsFrame::DefaultDestination(TType::ExecOperation), "");
  // Without stored destinations, switching the type fills in the defaults.
  TMoveOptionsFrame frame;
  frame.SetMoveType(TType::ZipOperation);
  EXPECT_EQ(frame.MovePath(), base + "ObsoleteFiles.zip");
  EXPECT_EQ(frame.MovePath().rfind("/tmp/", 0), std::string::npos);
}

TEST(FileOperationFrameTest, ATypedLocalDestinationIsAPlainPathWithoutCredentials) {
  TMoveOptionsFrame frame;
  frame.Apply(Record(TType::CopyOperation, {}, 1, TFileCollisionBehavior::KeepExisting,
                     "webdav://user:secret@host/dav"));
  EXPECT_EQ(frame.DestinationURL().Password, "secret");
  frame.PathEdit()->SetPath("/home/user/target");
  EXPECT_EQ(frame.DestinationURL().Protocol, "file");
  EXPECT_TRUE(frame.DestinationURL().Password.empty()) << "nothing of the old URL stays";
  TFileOperationOptions out;
  frame.AssignTo(out);
  EXPECT_EQ(out.Destination, "/home/user/target");
  EXPECT_EQ(StripStoredCredentials("webdav://user:secret@host/dav"), "webdav://host/dav");
  EXPECT_EQ(StripStoredCredentials("/a/b"), "/a/b");
}

// --- The dialog ------------------------------------------------------------------------------

/// The texts of the next modal window (titles and labels), which is then
/// closed.
struct TModalTexts {
  std::string Texts;
  bool Shown = false;
};

/// Watches for the next modal window (also inside its own modal loop) and
/// closes it; delete the answer to stop watching.
QTimer* CaptureNextModal(TModalTexts& pTexts) {
  auto* timer = new QTimer();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, &pTexts] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
      return;
    timer->stop();
    pTexts.Shown = true;
    pTexts.Texts = modal->windowTitle().toStdString();
    for (QLabel* label : modal->findChildren<QLabel*>())
      pTexts.Texts += "|" + label->text().toStdString();
    modal->close();
  });
  timer->start();
  return timer;
}

class FileOperationDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    fFolder = fs::temp_directory_path() / ("norvane-opdialog-" + std::to_string(::getpid()));
    fs::remove_all(fFolder);
    fs::create_directories(fFolder / "src");
    for (const char* name : {"a.txt", "b c.txt", "$d.txt"})
      std::ofstream(fFolder / "src" / name) << name << "\n";
  }
  void TearDown() override {
    TProcessState::SetNoGui(false);
    SetConfirmDestructiveWithoutGui(false);
    fs::remove_all(fFolder);
  }

  THierarchicalObjects Items() const {
    THierarchicalObjects items;
    for (const char* name : {"a.txt", "b c.txt", "$d.txt"})
      items.push_back(
          THierarchicalBaseDummy::Create((fFolder / "src" / name).string(), "", nullptr));
    return items;
  }

  /// The tree as `find` lists it (names, sizes, types).
  std::string Listing() const {
    std::string command = "cd '" + fFolder.string() + "' && find . -printf '%P %s %y\\n' | sort";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
      ::pclose(pipe);
    }
    return out;
  }

  fs::path fFolder;
};

TEST_F(FileOperationDialogTest, ExecuteChecksTheDestinationWithTheDialogsTexts) {
  TMoveToDialog dialog(Items());
  dialog.SetNumberOfFiles(3);
  TMoveOptionsFrame& frame = *dialog.Frame();
  struct TCheck {
    TType Type;
    std::string Destination;
    bool Passes;
    std::string Text;
  };
  const TCheck checks[] = {
      {TType::ZipOperation, "/d/out.zap", false,
       "The destination path '/d/out.zap' is not a zip file path.\r\nA valid zip file path must "
       "end with '.zip'."},
      {TType::ZipOperation, "/d/OUT.ZIP", true, ""},
      {TType::ZipOperation, "/d/out.zip", true, ""},
      {TType::CopyOperation, "\\\\server", false, "The destination path is not valid."},
      {TType::CopyOperation, "relative/dir", false, "The destination path is not valid."},
      {TType::CopyOperation, "/abs/dir", true, ""},
      {TType::CopyOperation, "webdav://host/dav", true, ""},
  };
  for (const TCheck& check : checks) {
    frame.SetMoveType(check.Type);
    frame.SetMovePath(check.Destination);
    TModalTexts texts;
    std::unique_ptr<QTimer> watch(CaptureNextModal(texts));
    EXPECT_EQ(dialog.CheckExecute(), check.Passes) << check.Destination;
    EXPECT_EQ(texts.Shown, !check.Passes) << check.Destination << ": " << texts.Texts;
    if (!check.Passes) {
      EXPECT_TRUE(texts.Shown) << check.Destination;
      // The dialog shows the text's CR LF as one line break.
      std::string expected = check.Text;
      std::erase(expected, '\r');
      EXPECT_NE(texts.Texts.find(expected), std::string::npos)
          << check.Destination << ": " << texts.Texts;
    }
  }
  // A checked log without a file name would run without a log, unsaid.
  frame.SetMoveType(TType::CopyOperation);
  frame.SetMovePath("/abs/dir");
  frame.LogOperationsCheckBox()->click();
  TModalTexts texts;
  std::unique_ptr<QTimer> watch(CaptureNextModal(texts));
  EXPECT_FALSE(dialog.CheckExecute());
  EXPECT_NE(texts.Texts.find("\"Log performed operations to\" is checked, but no file name is "
                             "given."),
            std::string::npos)
      << texts.Texts;
  frame.SetLogFile("/abs/log.txt");
  EXPECT_TRUE(dialog.CheckExecute());
}

TEST_F(FileOperationDialogTest, TheSummaryAndTheExecuteButtonFollowTheItems) {
  TMoveToDialog dialog({});
  dialog.SetMarkState(TMarkState::ms_Selected);
  dialog.SetNumberOfFiles(0);
  EXPECT_FALSE(dialog.OKButton()->isEnabled());
  EXPECT_EQ(dialog.OKButton()->toolTip().toStdString(), "No items to move");
  EXPECT_FALSE(dialog.DescriptionItemsLabel()->isHidden());
  EXPECT_EQ(dialog.DescriptionItemsLabel()->text().toStdString(),
            "- No items have been checked. -");
  dialog.SetNumberOfFiles(1234);
  EXPECT_TRUE(dialog.OKButton()->isEnabled());
  EXPECT_TRUE(dialog.DescriptionItemsLabel()->isHidden());
  EXPECT_EQ(dialog.NumberOfFilesStaticLabel()->text().toStdString(), "Number of selected items:");
  EXPECT_NE(dialog.NumberOfFilesLabel()->text().toStdString().find("234"), std::string::npos);
}

TEST_F(FileOperationDialogTest, SaveAndCloseStoresTheChoiceAndEscapeCancels) {
  const std::string target = (fFolder / "target").string();
  TFileOperationOptions options = Record(TType::MoveOperation, {}, -1);
  // "Save && Close": the record is filled, nothing runs.
  TMoveToDialog::TShowResult saved = TMoveToDialog::ShowFileOperationDialog(
      nullptr, Items(), options, TMarkState::ms_Selected, {}, [&](TMoveToDialog& pDialog) {
        pDialog.Frame()->CopyRadioButton()->click();
        pDialog.Frame()->SetMovePath(target);
        pDialog.CloseButton()->click();
        return pDialog.result();
      });
  EXPECT_EQ(saved.ModalResult, TMoveToDialog::cSaveAndCloseResult);
  EXPECT_EQ(saved.Run, nullptr);
  EXPECT_EQ(options.OperationType, TType::CopyOperation);
  EXPECT_EQ(options.Destination, target);
  EXPECT_FALSE(fs::exists(target));
  // Escape: cancelled, the record as it was.
  TFileOperationOptions before = options;
  TMoveToDialog::TShowResult escaped = TMoveToDialog::ShowFileOperationDialog(
      nullptr, Items(), options, TMarkState::ms_Selected, {}, [](TMoveToDialog& pDialog) {
        test::WhenModalShows([](QWidget* pModal) { QTest::keyClick(pModal, Qt::Key_Escape); });
        return pDialog.exec();
      });
  EXPECT_EQ(escaped.ModalResult, mrCancel);
  EXPECT_EQ(options.OperationType, before.OperationType);
  EXPECT_EQ(options.Destination, before.Destination);
}

TEST_F(FileOperationDialogTest, WithoutUserInterfaceMoveDeleteAndExecNeedTheSwitch) {
  TProcessState::SetNoGui(true);
  const std::string listing = Listing();
  for (const TType type : {TType::MoveOperation, TType::DeleteOperation,
                           TType::DeleteNoUndoOperation, TType::ExecOperation}) {
    TFileOperationOptions options =
        Record(type, {}, -1, TFileCollisionBehavior::KeepExisting,
               type == TType::ExecOperation ? "/bin/rm" : (fFolder / "moved").string());
    ::testing::internal::CaptureStderr();
    TMoveToDialog::TShowResult result = TMoveToDialog::ShowFileOperationDialog(
        nullptr, Items(), options, TMarkState::ms_Selected, {},
        [](TMoveToDialog&) -> int { throw std::logic_error("shown without user interface"); });
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.ModalResult, mrCancel) << EnumIdentifier(type);
    EXPECT_EQ(result.Run, nullptr) << EnumIdentifier(type);
    EXPECT_NE(error.find("was not started"), std::string::npos) << error;
    EXPECT_NE(error.find("CONFIRM_DESTRUCTIVE"), std::string::npos) << error;
  }
  EXPECT_EQ(Listing(), listing) << "nothing changed";
  // A copy runs as stored; with the switch a move runs too.
  TFileOperationOptions copy =
      Record(TType::CopyOperation, {}, -1, TFileCollisionBehavior::KeepExisting,
             (fFolder / "copied").string());
  TMoveToDialog::TShowResult copied =
      TMoveToDialog::ShowFileOperationDialog(nullptr, Items(), copy, TMarkState::ms_Selected, {});
  ASSERT_NE(copied.Run, nullptr);
  ASSERT_TRUE(copied.Run->WaitFor(60000));
  EXPECT_EQ(std::system(("diff -r '" + (fFolder / "src").string() + "' '" +
                         (fFolder / "copied").string() + "'")
                            .c_str()),
            0);
  SetConfirmDestructiveWithoutGui(true);
  TFileOperationOptions move =
      Record(TType::MoveOperation, {}, -1, TFileCollisionBehavior::KeepExisting,
             (fFolder / "moved").string());
  TMoveToDialog::TShowResult moved =
      TMoveToDialog::ShowFileOperationDialog(nullptr, Items(), move, TMarkState::ms_Selected, {});
  ASSERT_NE(moved.Run, nullptr);
  ASSERT_TRUE(moved.Run->WaitFor(60000));
  EXPECT_EQ(moved.Run->Affected().size(), 3u);
  EXPECT_TRUE(fs::is_empty(fFolder / "src"));
}

// --- Remote items ----------------------------------------------------------------------------

/// A storage service that only signs in (or refuses to).
class TSignInService : public IRemoteStorageService {
public:
  bool Refuse = false;
  int SignIns = 0;
  void Delete(const std::shared_ptr<IHierarchicalBase>&, bool) override {}
  void Upload(const std::string&, const std::shared_ptr<IHierarchicalBase>&) override {}
  void Download(const std::shared_ptr<IHierarchicalBase>&, const std::string&) override {}
  void Copy(const std::string&, const std::string&) override {}
  void Authenticate() override {
    ++SignIns;
    if (Refuse)
      throw EOSError("The password is wrong.", 1326);
  }
  TAuthenticationState GetAuthenticationState() override { return {}; }
  void ResetAuthentication() override {}
};

/// The texts of the next modal window, which is then answered with the
/// button captioned pButton (access keys aside; empty: closed).
void AnswerNextModal(TModalTexts& pTexts, QString pButton) {
  test::WhenModalShows([&pTexts, pButton](QWidget* pModal) {
    pTexts.Shown = true;
    pTexts.Texts = pModal->windowTitle().toStdString();
    for (QLabel* label : pModal->findChildren<QLabel*>())
      pTexts.Texts += "|" + label->text().toStdString();
    for (QPushButton* button : pModal->findChildren<QPushButton*>())
      if (!pButton.isEmpty() && button->text().remove('&') == pButton) {
        button->click();
        return;
      }
    pModal->close();
  });
}

TEST_F(FileOperationDialogTest, ARemoteSourceListsTheOptionsItCannotHonourAndSignsInFirst) {
  auto service = std::make_shared<TSignInService>();
  auto root = std::make_shared<fileopstest::TRemoteTestRoot>(service, nullptr);
  THierarchicalObjects items{THierarchicalBaseDummy::Create("blob://acct/c/a.txt", "", root)};
  TMoveToDialog dialog(items);
  dialog.SetNumberOfFiles(1);
  TMoveOptionsFrame& frame = *dialog.Frame();
  frame.IsUserAnAdmin = [] { return true; };
  frame.SetMoveType(TType::MoveOperation);
  frame.SetMovePath((fFolder / "target").string());
  frame.LeaveShortcutCheckbox()->click();
  frame.PreserveTimeStampsCheckbox()->setChecked(true);
  for (const auto& [button, passes] :
       {std::pair{QString("Cancel"), false}, std::pair{QString("Continue"), true}}) {
    TModalTexts texts;
    AnswerNextModal(texts, button);
    EXPECT_EQ(dialog.CheckExecute(), passes) << button.toStdString();
    ASSERT_TRUE(texts.Shown);
    EXPECT_NE(texts.Texts.find("Unsupported operations"), std::string::npos) << texts.Texts;
    EXPECT_NE(texts.Texts.find("Leave shortcut\nPreserve timestamps of the original items\n"),
              std::string::npos)
        << texts.Texts;
    EXPECT_NE(texts.Texts.find("Do you want to continue anyway?"), std::string::npos);
  }
  EXPECT_EQ(service->SignIns, 2);
  // A sign-in that fails keeps the dialog open with the reason.
  service->Refuse = true;
  TModalTexts texts;
  AnswerNextModal(texts, "");
  EXPECT_FALSE(dialog.CheckExecute());
  EXPECT_NE(texts.Texts.find("Authentication error: The password is wrong."), std::string::npos)
      << texts.Texts;
}

// --- The secret service ----------------------------------------------------------------------

TEST(FileOperationCredentialsTest, ADestinationsPasswordGoesToTheKeyringAndComesBackForTheRun) {
  if (const char* missing = test::MissingKeyringProgram())
    GTEST_SKIP() << missing << " is missing (scripts/install-deps)";
  int status = 0;
  const std::string log = test::RunTestInPrivateSession("FileOperationCredentialsTest.ChildKeyring",
                                                        "NORVANE_OPDIALOG_KEYRING_CHILD", status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

TEST(FileOperationCredentialsTest, ChildKeyring) {
  if (!std::getenv("NORVANE_OPDIALOG_KEYRING_CHILD"))
    GTEST_SKIP() << "runs inside the keyring test's private session";
  ASSERT_TRUE(test::UnlockTestKeyring());
  int status = 0;
  TCredentialStore::SetInstance(
      std::make_shared<TCredentialStore>(std::make_shared<TSecretServiceStore>()));
  const std::string stored = KeepDestinationCredentials("webdav://user:secret@127.0.0.1:8080/dav");
  EXPECT_EQ(stored, "webdav://127.0.0.1:8080/dav");
  EXPECT_EQ(CommandOutput("secret-tool lookup protocol webdav host 127.0.0.1 user user", status),
            "secret");
  EXPECT_EQ(status, 0);
  // A fresh store (a later start) finds it for the run.
  TCredentialStore::SetInstance(
      std::make_shared<TCredentialStore>(std::make_shared<TSecretServiceStore>()));
  EXPECT_EQ(WithStoredCredentials(stored), "webdav://user:secret@127.0.0.1:8080/dav");
  TCredentialStore::SetInstance(nullptr);
}

} // namespace
} // namespace norvane
