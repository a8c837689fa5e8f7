// Remote locations through the real main window, offscreen, one window
// session per server, each started by the test on 127.0.0.1: smbd, sshd,
// lighttpd WebDAV (Digest over http, and Basic over https), s3rver and
// Azurite. The window's own commands act on what a typed search lists there:
// the preview pane shows a text and a PDF; Enter opens a file with a stand-in
// of the desktop's opener, which is handed a private local copy equal to the
// server's; F2 renames on the server; Shift+Delete deletes there; the file
// operation dialog copies files and a folder to a local folder, a local file
// back, and a file to another folder of the location; Ctrl+C and Ctrl+V paste
// a local file and a remote one into a remote folder (a taken name kept, the
// new one " - Copy"). Every result is read back with the server's own client
// (smbclient, sftp, curl, botocore, the blob REST interface) or on the
// server's folder. A share's new file reaches the list without a rescan.
// Between an S3 bucket and a WebDAV folder the engine copies and moves both
// ways, and "Open with" hands an application a private copy.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/OptionsDialog.h"
#include "app/PreviewPresenter.h"
#include "app/ResultListPresenter.h"
#include "app/SearchBoxDialogs.h"
#include "fileops/MoveDialog.h"
#include "foundation/IOFilesTemporary.h"
#include "fileops/MoveOptionsFrame.h"
#include "foundation/IOFileInfo.h"
#include "ntfs/Roots.h"
#include "platform/SecretStore.h"
#include "presenters/views/ItemDialogs.h"
#include "searchui/CustomStyleDropdown.h"
#include "settings/CredentialStore.h"
#include "shellui/PathEdit.h"
#include "sources/AzureBlobStorage.h"
#include "sources/S3Storage.h"
#include "sources/WebDavStorage.h"
#include "sources/detail/AzureSharedKey.h"
#include "sources/network/SshEnumerator.h"
#include "tests/app/HoldingProgress.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/app/PreviewFixtures.h"
#include "tests/sources/SmbServerSupport.h"
#include "tests/sources/SshServerSupport.h"
#include "tests/support/AzuriteServer.h"
#include "tests/support/S3rverServer.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/WebDavServer.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const fs::path& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteWhole(const fs::path& pPath, const std::string& pContent) {
  fs::create_directories(pPath.parent_path());
  std::ofstream(pPath, std::ios::binary) << pContent;
}

std::string ShellQuoted(const std::string& pText) {
  std::string quoted = "'";
  for (const char c : pText)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

/// Percent-encodes a path for the URLs of curl.
std::string UrlPath(const std::string& pPath) {
  static constexpr char cHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : pPath) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || byte == '/' || byte == '-' || byte == '.' || byte == '_' || byte == '~')
      encoded += c;
    else
      encoded += std::string("%") + cHex[byte >> 4] + cHex[byte & 15];
  }
  return encoded;
}

/// A shell command's exit code and standard output.
std::pair<int, std::string> RunCommandLine(const std::string& pCommand) {
  FILE* pipe = ::popen(pCommand.c_str(), "r");
  std::string output;
  char buffer[4096];
  size_t count = 0;
  while (pipe && (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, count);
  const int status = pipe ? ::pclose(pipe) : -1;
  return {status == -1 ? -1 : WEXITSTATUS(status), output};
}

/// One server as the test reaches it beside the program: where its test
/// folder lies as a location, how a file is put there and read back with
/// the server's own client, and the credentials the program is given.
class IServerSide {
public:
  virtual ~IServerSide() = default;
  /// The location of the test's folder, as the window lists it.
  virtual std::string Location() = 0;
  /// Puts pContent at pPath below the test folder.
  virtual void Put(const std::string& pPath, const std::string& pContent) = 0;
  /// The content of pPath below the test folder as the server's own client
  /// reads it; nullopt when it is not there.
  virtual std::optional<std::string> Get(const std::string& pPath) = 0;
  /// Gives the program's credential store what the server accepts.
  virtual void GiveCredentials(TCredentialStore& pStore) = 0;
};

/// The stand-in of the desktop's opener: an "xdg-open" first on PATH that
/// writes the path it is handed and a copy of that file's bytes.
class TStandInOpener {
public:
  explicit TStandInOpener(const fs::path& pFolder) : fFolder(pFolder) {
    fs::create_directories(fFolder / "bin");
    WriteWhole(fFolder / "bin" / "xdg-open",
               "#!/bin/sh\nprintf '%s\\n' \"$1\" > " + ShellQuoted((fFolder / "path.new").string()) +
                   "\ncp \"$1\" " + ShellQuoted((fFolder / "copy").string()) + "\nmv " +
                   ShellQuoted((fFolder / "path.new").string()) + " " +
                   ShellQuoted((fFolder / "path").string()) + "\n");
    fs::permissions(fFolder / "bin" / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    fSavedPath = path ? path : "";
    ::setenv("PATH", ((fFolder / "bin").string() + ":" + fSavedPath).c_str(), 1);
  }
  ~TStandInOpener() { ::setenv("PATH", fSavedPath.c_str(), 1); }
  /// The path the opener was handed last; empty before.
  std::string Opened() const {
    std::string path = ReadWhole(fFolder / "path");
    while (!path.empty() && path.back() == '\n')
      path.pop_back();
    return path;
  }
  std::string Copy() const { return ReadWhole(fFolder / "copy"); }
  void Forget() {
    std::error_code ignored;
    fs::remove(fFolder / "path", ignored);
  }

private:
  fs::path fFolder;
  std::string fSavedPath;
};

class RemoteLocationsWindowTest : public test::TMainWindowTest {
protected:
  RemoteLocationsWindowTest() : TMainWindowTest("norvane-remote-window") {}

  void SetUp() override {
    TMainWindowTest::SetUp();
    // Private copies of this test alone: the program's own folder is shared
    // by every test program running beside it.
    TTemporaryFiles::SetRegistry(std::make_shared<TTemporaryFileRegistry>(fRoot + "/temporary"));
    fKept = std::make_shared<TMemorySecretStore>();
    fStore = std::make_shared<TCredentialStore>(fKept);
    TCredentialStore::SetInstance(fStore);
    TDSMDialog::SetItemListShower([this](const THierarchicalObjects& pItems,
                                         const std::vector<TShellColumnId>&, const std::string&,
                                         const std::string&) {
      for (const auto& item : pItems)
        fFailures.push_back(item->GetFullPath() + ": " +
                            item->GetFormattedString(MetaDataColumn(TViewType::vt_Error)));
    });
    CloseUnaskedReports();
  }
  void TearDown() override {
    fReportCloser.reset();
    TMainWindowTest::TearDown();
    if (TTemporaryFiles::Registry()) {
      TTemporaryFiles::Registry()->Finalize();
      TTemporaryFiles::SetRegistry(nullptr);
    }
    TDSMDialog::SetItemListShower(nullptr);
    TCredentialStore::SetInstance(nullptr);
  }

  /// A report the window shows (a task dialog with one button, nothing to
  /// choose) is a command that failed: it fails the test with its text and
  /// is closed, so that the test goes on instead of waiting for a user. The
  /// questions a test answers (Yes/No, a name conflict, the copy dialog) are
  /// left to it.
  void CloseUnaskedReports() {
    fReportCloser = std::make_unique<QTimer>();
    fReportCloser->setInterval(5);
    QObject::connect(fReportCloser.get(), &QTimer::timeout, [] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible() || !modal->inherits("norvane::detail::TTaskDialogForm"))
        return;
      const QList<QAbstractButton*> buttons = modal->findChildren<QAbstractButton*>();
      const auto choices = std::count_if(buttons.begin(), buttons.end(), [](QAbstractButton* pButton) {
        return pButton->isVisible() && !pButton->text().isEmpty();
      });
      if (choices > 1)
        return;
      std::string text = modal->windowTitle().toStdString();
      for (QLabel* label : modal->findChildren<QLabel*>())
        if (!label->text().isEmpty())
          text += "\n" + label->text().toStdString();
      ADD_FAILURE() << "the window reported: " << text;
      if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
      else
        modal->close();
    });
    fReportCloser->start();
  }

  TVirtualNode* NodeOf(const std::string& pPath) { return RowOf(pPath); }

  void ClickRow(const std::string& pPath) {
    TVirtualNode* node = NodeOf(pPath);
    ASSERT_NE(node, nullptr) << pPath;
    Tree().ScrollIntoView(node, false);
    QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, Tree().GetDisplayRect(node, 0).center());
  }

  /// The window over pLocation alone, started, the keys going to it.
  TMainForm& StartTheWindowOn(const std::string& pLocation) {
    fOptions->SetSearchPaths({pLocation});
    TMainForm& window = MakeWindow();
    window.HandleCommandLine("");
    QApplication::setActiveWindow(&window);
    return window;
  }

  /// Types pQuery afresh and waits until the list holds exactly pExpected.
  bool ListsExactly(const std::string& pQuery, const std::set<std::string>& pExpected) {
    QWidget* edit = fWindow->SearchComboBox()->EditField();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, QString::fromStdString(pQuery));
    return DriveUntil([&] { return fSearch->IsSettled() && ListedPaths(true) == pExpected; });
  }

  /// Answers the next modal window: pText into its line edit (when given),
  /// then the button whose caption (without "&") is pButton.
  static void AnswerNextDialog(const QString& pButton, const QString& pText = {}) {
    test::WhenModalShows([pButton, pText](QWidget* pModal) {
      if (!pText.isNull())
        if (auto* edit = pModal->findChild<QLineEdit*>()) {
          edit->selectAll();
          QTest::keyClicks(edit, pText);
        }
      for (QAbstractButton* button : pModal->findChildren<QAbstractButton*>())
        if (button->text().remove('&') == pButton) {
          button->click();
          return;
        }
      ADD_FAILURE() << "no button " << pButton.toStdString() << " in "
                    << pModal->windowTitle().toStdString();
      pModal->close();
    });
  }

  /// Runs the file-operation dialog on the selection: a copy (or with
  /// pMove a move) into pDestination, without the folder structure. Waits
  /// for the run's end.
  bool CopyWithTheDialog(const std::string& pDestination, bool pMove = false) {
    const std::shared_ptr<TFileOperationRun> run = StartCopyWithTheDialog(pDestination, pMove);
    return run && DriveUntil([&] { return run->IsFinished(); });
  }

  /// As CopyWithTheDialog, without waiting: the run that the dialog
  /// started (null when none started).
  std::shared_ptr<TFileOperationRun> StartCopyWithTheDialog(const std::string& pDestination,
                                                            bool pMove = false) {
    QAction* action = fWindow->Actions()->Find("MoveCheckedAction");
    fWindow->Actions()->UpdateAll();
    if (!action || !action->isEnabled())
      return nullptr;
    const auto before = fWindow->SearchBoxDialogs()->LastFileOperationRun();
    test::WhenModalShows([&](QWidget* pModal) {
      auto* dialog = qobject_cast<TMoveToDialog*>(pModal);
      if (!dialog) {
        ADD_FAILURE() << "another window: " << pModal->windowTitle().toStdString();
        pModal->close();
        return;
      }
      (pMove ? dialog->Frame()->MoveRadioButton() : dialog->Frame()->CopyRadioButton())->click();
      dialog->Frame()->PreserveDirStructureCheckBox()->setChecked(false);
      dialog->Frame()->PathEdit()->SetPath(pDestination);
      dialog->OKButton()->click();
    });
    action->trigger();
    const auto run = fWindow->SearchBoxDialogs()->LastFileOperationRun();
    if (!run || run == before)
      return nullptr;
    return run;
  }

  /// Every command of the window on the server's location.
  void RunTheCommands(IServerSide& pServer, const std::function<void(TMainForm&)>& pPrepare = {}) {
    const std::string pdfLocal = fRoot + "/three.pdf";
    ASSERT_TRUE(test::WritePdf(pdfLocal, {"Page one of the report", "Two", "Three"}));
    const std::string pdf = ReadWhole(pdfLocal);
    pServer.Put("report one.txt", "the first report, from the server");
    pServer.Put("report two.pdf", pdf);
    pServer.Put("folder/report inside.txt", "inside the folder");
    pServer.Put("gone.txt", "to be deleted");
    const std::string back = fRoot + "/back";
    WriteWhole(back + "/back.txt", "a local file, copied back");
    pServer.GiveCredentials(*fStore);
    const std::string location = pServer.Location();
    TStandInOpener opener(fRoot + "/opener");

    // The window over the location and a local folder (the location added
    // through the strip after pPrepare, when given).
    fOptions->SetSearchPaths(pPrepare ? std::vector<std::string>{back} : std::vector<std::string>{location, back});
    fOptions->GetFilterOptions()->SetIncludeFolders(true);
    TMainForm& window = MakeWindow();
    window.resize(1200, 700);
    window.HandleCommandLine("");
    QApplication::setActiveWindow(&window);
    if (pPrepare) {
      ASSERT_NO_FATAL_FAILURE(pPrepare(window));
      window.DriveListPresenter()->AddTypedPath(location);
      // The keys go to the window again once the dialog has closed.
      QApplication::setActiveWindow(&window);
    }
    const std::set<std::string> expected = {location + "/report one.txt", location + "/report two.pdf",
                                            location + "/folder", location + "/folder/report inside.txt",
                                            location + "/gone.txt", back + "/back.txt"};
    ASSERT_TRUE(ListsExactly("report OR folder OR gone OR back", expected))
        << Listed() << "\nfailures: " << Failures();

    // The folder a row lies in, as the list's Folder Path column shows it:
    // the location's own form, "/" between names.
    {
      TVirtualNode* node = RowOf(location + "/folder/report inside.txt");
      ASSERT_NE(node, nullptr);
      const std::string shown = fWindow->ResultListPresenter()->ItemOfNode(node)->GetFormattedString(
          MetaDataColumn(TViewType::vt_DisplayPathWithoutName));
      EXPECT_TRUE(shown == location + "/folder/" || shown == location + "/folder") << shown;
    }

    // Preview: a text and a PDF, read through the location's storage.
    TPreviewPane& pane = *fWindow->Preview();
    ClickRow(location + "/report one.txt");
    EXPECT_TRUE(DriveUntil([&] {
      return !pane.IsLoading() && pane.TitleText() == "report one.txt" &&
             pane.PreviewText().startsWith("the first report");
    })) << pane.PreviewText().left(200).toStdString();
    ClickRow(location + "/report two.pdf");
    EXPECT_TRUE(DriveUntil([&] {
      return !pane.IsLoading() && pane.TitleText() == "report two.pdf" && pane.ShowsPdfPage();
    })) << pane.PreviewText().left(200).toStdString();
    EXPECT_EQ(pane.PageCountText(), "Page 1 of 3");

    // Enter opens a private local copy, which the opener is handed.
    ClickRow(location + "/report one.txt");
    QTest::keyClick(Tree().viewport(), Qt::Key_Return);
    ASSERT_TRUE(DriveUntil([&] { return !opener.Opened().empty(); })) << Failures();
    EXPECT_EQ(fs::path(opener.Opened()).filename(), "report one.txt");
    EXPECT_EQ(opener.Copy(), pServer.Get("report one.txt").value_or("<missing>"));
    struct stat folder {};
    ASSERT_EQ(::stat(fs::path(opener.Opened()).parent_path().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 077, 0u) << "the copy lies in a folder of the user's alone";

    // F2 edits the name in place; Enter renames on the server.
    ClickRow(location + "/report one.txt");
    QTest::keyClick(Tree().viewport(), Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(Tree().NodeEditor());
    ASSERT_NE(editor, nullptr) << "F2 started no edit";
    editor->setText("report renamed.txt");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(DriveUntil([&] { return pServer.Get("report renamed.txt").has_value(); })) << Failures();
    EXPECT_EQ(pServer.Get("report renamed.txt"), "the first report, from the server");
    EXPECT_EQ(pServer.Get("report one.txt"), std::nullopt);
    // The list follows: the row shows the new name.
    EXPECT_TRUE(DriveUntil([&] {
      return RowOf(location + "/report renamed.txt") != nullptr && RowOf(location + "/report one.txt") == nullptr;
    })) << Listed();

    // Shift+Delete deletes on the server (none of these has a trash).
    ClickRow(location + "/gone.txt");
    AnswerNextDialog("Yes");
    QTest::keyClick(Tree().viewport(), Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_TRUE(DriveUntil([&] { return !pServer.Get("gone.txt").has_value(); })) << Failures();
    EXPECT_TRUE(DriveUntil([&] { return RowOf(location + "/gone.txt") == nullptr; }));
    // A new search does not find it again.
    ASSERT_TRUE(ListsExactly("gone", {}));
    // Nor the old name of the renamed file; its new one once the location
    // was read again (a share says that it changed).
    {
      std::set<std::string> rest = {location + "/report two.pdf", location + "/folder",
                                    location + "/folder/report inside.txt", back + "/back.txt"};
      std::set<std::string> withRenamed = rest;
      withRenamed.insert(location + "/report renamed.txt");
      QWidget* edit = fWindow->SearchComboBox()->EditField();
      edit->setFocus();
      QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(edit, "report OR folder OR back");
      ASSERT_TRUE(DriveUntil([&] {
        const std::set<std::string> listed = ListedPaths(true);
        return fSearch->IsSettled() && (listed == rest || listed == withRenamed);
      })) << Listed();
    }

    // A file and a folder copied to a local folder, with what they hold.
    Select({location + "/report two.pdf", location + "/folder"});
    const std::string local = fRoot + "/local";
    ASSERT_TRUE(CopyWithTheDialog(local));
    EXPECT_TRUE(ReadWhole(local + "/report two.pdf") == pServer.Get("report two.pdf").value_or("<missing>"));
    EXPECT_EQ(ReadWhole(local + "/folder/report inside.txt"),
              pServer.Get("folder/report inside.txt").value_or("<missing>"));
    EXPECT_TRUE(ReadWhole(local + "/report two.pdf") == pdf);

    // A local file copied back into the location's folder.
    Select({back + "/back.txt"});
    ASSERT_TRUE(CopyWithTheDialog(location + "/folder"));
    EXPECT_EQ(pServer.Get("folder/back.txt"), "a local file, copied back") << Failures();

    // A file copied to another folder of the location (the storage copies).
    Select({location + "/report two.pdf"});
    ASSERT_TRUE(CopyWithTheDialog(location + "/copies"));
    EXPECT_TRUE(pServer.Get("copies/report two.pdf") == pdf) << Failures();

    // Ctrl+C on the local file, Ctrl+V on the remote folder: uploaded under
    // a free name beside the copy already there.
    Select({back + "/back.txt"});
    QTest::keyClick(Tree().viewport(), Qt::Key_C, Qt::ControlModifier);
    Select({location + "/folder"});
    QTest::keyClick(Tree().viewport(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(DriveUntil([&] { return pServer.Get("folder/back - Copy.txt").has_value(); }))
        << Failures();
    EXPECT_EQ(pServer.Get("folder/back - Copy.txt"), "a local file, copied back");
    // And a remote file of the location: copied on the server.
    Select({location + "/report two.pdf"});
    QTest::keyClick(Tree().viewport(), Qt::Key_C, Qt::ControlModifier);
    Select({location + "/folder"});
    QTest::keyClick(Tree().viewport(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(DriveUntil([&] { return pServer.Get("folder/report two.pdf").has_value(); }))
        << Failures();
    EXPECT_TRUE(pServer.Get("folder/report two.pdf") == pdf);
    EXPECT_TRUE(fFailures.empty()) << Failures();
    if (const char* shots = std::getenv("NORVANE_TEST_SHOTS"))
      window.grab().save(QString::fromStdString(std::string(shots) + "/remote-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                                ".png"));
  }

  std::string Listed() {
    std::string text;
    for (const std::string& path : ListedPaths(true))
      text += "\n  " + path;
    return text;
  }

  /// The state of pLocation's index and of the search, for a failure's message.
  std::string IndexState(const std::string& pLocation) {
    std::shared_ptr<IHierarchicalRoot> root = TMftRoots::Instance()->FindRoot(pLocation);
    std::string text = "search state " + std::to_string(static_cast<int>(fSearch->GetSearchState())) +
                       ", settled " + std::to_string(fSearch->IsSettled());
    if (!root)
      return text + "; no index root";
    text += "; index state bits " + std::to_string(static_cast<uint32_t>(root->GetRootState().Bits()));
    if (auto mft = std::dynamic_pointer_cast<IMftRoot>(root)) {
      const TMftFillStatistics statistics = mft->GetFillStatistics();
      text += ", last fill: " + std::to_string(statistics.Files) + " files, " + std::to_string(statistics.Folders) +
              " folders, error \"" + mft->GetLastFillError() + "\"";
    }
    return text;
  }

  std::string Failures() const {
    std::string text;
    for (const std::string& failure : fFailures)
      text += "\n" + failure;
    return text;
  }

  std::shared_ptr<TMemorySecretStore> fKept;
  std::shared_ptr<TCredentialStore> fStore;
  std::vector<std::string> fFailures;
  std::unique_ptr<QTimer> fReportCloser;
};

// --- smbd ---------------------------------------------------------------------------------

class SmbServerSide : public IServerSide {
public:
  SmbServerSide(smbtest::TSmbd& pServer, std::string pFolder) : fServer(pServer), fFolder(std::move(pFolder)) {
    fs::create_directories(fServer.Work() / fFolder);
  }
  std::string Location() override { return fServer.Url() + "/Work/" + fFolder; }
  void Put(const std::string& pPath, const std::string& pContent) override {
    WriteWhole(fServer.Work() / fFolder / pPath, pContent);
  }
  std::optional<std::string> Get(const std::string& pPath) override {
    return fServer.Fetch("Work", fFolder + "/" + pPath);
  }
  void GiveCredentials(TCredentialStore& pStore) override {
    TURL url = TURL::Create(fServer.Url());
    url.Username = smbtest::cUser;
    url.Password = smbtest::cPassword;
    pStore.StoreCredentials(url, false);
  }

private:
  smbtest::TSmbd& fServer;
  std::string fFolder;
};

class SmbWindowTest : public RemoteLocationsWindowTest {
protected:
  static void SetUpTestSuite() {
    sServer = new smbtest::TSmbd;
    sServer->Start();
  }
  static void TearDownTestSuite() {
    delete sServer;
    sServer = nullptr;
  }
  void SetUp() override {
    if (!sServer->Problem().empty())
      GTEST_SKIP() << "smbd cannot run here: " << sServer->Problem();
    RemoteLocationsWindowTest::SetUp();
  }
  static inline smbtest::TSmbd* sServer = nullptr;
};

/// The download window of a large remote file, while it shows.
QProgressDialog* DownloadProgress() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == "RemoteDownloadProgress" && widget->isVisible())
      return qobject_cast<QProgressDialog*>(widget);
  return nullptr;
}

TEST_F(SmbWindowTest, ALargeFileOpensAfterItsDownloadShowedProgressAndACancelOpensNothing) {
  SmbServerSide server(*sServer, "large");
  std::string big(3 * 1048576 + 11, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 131 % 251);
  server.Put("big report.txt", big);
  server.GiveCredentials(*fStore);
  TStandInOpener opener(fRoot + "/opener");
  const std::string location = server.Location();
  StartTheWindowOn(location);
  ASSERT_TRUE(ListsExactly("big", {location + "/big report.txt"})) << Listed();
  // Cancelled at once: nothing is opened, and no copy stays behind.
  ClickRow(location + "/big report.txt");
  QTest::keyClick(Tree().viewport(), Qt::Key_Return);
  QProgressDialog* progress = DownloadProgress();
  ASSERT_NE(progress, nullptr) << "a large download shows its progress";
  if (const char* shots = std::getenv("NORVANE_TEST_SHOTS"))
    progress->grab().save(QString::fromStdString(std::string(shots) + "/remote-download.png"));
  QPushButton* cancel = progress->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  EXPECT_TRUE(DriveUntil([&] { return DownloadProgress() == nullptr; }));
  // Opened again, it runs to its end: the opener gets the whole file.
  ClickRow(location + "/big report.txt");
  QTest::keyClick(Tree().viewport(), Qt::Key_Return);
  EXPECT_NE(DownloadProgress(), nullptr);
  ASSERT_TRUE(DriveUntil([&] { return !opener.Opened().empty(); })) << Failures();
  EXPECT_TRUE(opener.Copy() == big) << opener.Copy().size() << " bytes";
  EXPECT_TRUE(DriveUntil([&] { return DownloadProgress() == nullptr; }));
  // The cancelled download leaves nothing beside the opened copy (once its
  // transfer, which the share library cannot break off, has ended).
  const auto copies = [&] {
    size_t count = 0;
    std::error_code ignored;
    for (const auto& entry :
         fs::recursive_directory_iterator(fs::path(opener.Opened()).parent_path().parent_path(), ignored))
      if (entry.is_regular_file() && entry.path().filename() == "big report.txt")
        ++count;
    return count;
  };
  EXPECT_TRUE(DriveUntil([&] { return copies() == 1u; })) << copies() << " copies";
}

TEST_F(SmbWindowTest, ACancelClickedAfterTheDownloadEndedButBeforeItsWindowClosedOpensNothing) {
  SmbServerSide server(*sServer, "late");
  const std::string big(2 * 1048576 + 5, 'x');
  server.Put("late report.txt", big);
  server.GiveCredentials(*fStore);
  TStandInOpener opener(fRoot + "/opener");
  const std::string location = server.Location();
  StartTheWindowOn(location);
  ASSERT_TRUE(ListsExactly("late", {location + "/late report.txt"})) << Listed();
  const fs::path temporary = TTemporaryFiles::Registry()->TemporaryFolder();
  const auto wholeCopies = [&] {
    size_t count = 0;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(temporary, ignored))
      if (entry.is_regular_file(ignored) && entry.path().filename() == "late report.txt" &&
          entry.file_size(ignored) == big.size())
        ++count;
    return count;
  };
  ClickRow(location + "/late report.txt");
  QTest::keyClick(Tree().viewport(), Qt::Key_Return);
  QProgressDialog* progress = DownloadProgress();
  ASSERT_NE(progress, nullptr);
  // The window is not served meanwhile: the download's end waits in the
  // queue while its window still shows, and the Cancel comes first.
  ASSERT_TRUE(test::WaitUntil([&] { return wholeCopies() == 1u && fDispatcher->PendingCount() > 0; }));
  QPushButton* cancel = progress->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  EXPECT_TRUE(DriveUntil([&] { return DownloadProgress() == nullptr; }));
  EXPECT_TRUE(DriveUntil([&] { return wholeCopies() == 0u; })) << "the cancelled copy is removed";
  EXPECT_EQ(opener.Opened(), "") << "a cancelled download is not opened";
}

TEST_F(SmbWindowTest, TheWindowsCommandsWorkOnAShareAndItsNewFilesAreListedAtOnce) {
  SmbServerSide server(*sServer, "commands");
  ASSERT_NO_FATAL_FAILURE(RunTheCommands(server));
  // Another client adds a file: the share tells, and the list follows
  // without a rescan (also while a rescan's fill, as right after the
  // commands above, has the share library).
  const std::string location = server.Location();
  std::set<std::string> listed = ListedPaths(true);
  const std::string local = fRoot + "/later.txt";
  WriteWhole(local, "later");
  ASSERT_EQ(sServer->Smbclient("Work", "cd commands; put \"" + local + "\" \"report later.txt\"").ExitCode, 0);
  EXPECT_TRUE(DriveUntil([&] { return RowOf(location + "/report later.txt") != nullptr; }));
}

TEST_F(SmbWindowTest, AFileMadeWhileTheSharesWatchWasDownIsListedOnceTheServerIsBack) {
  SmbServerSide server(*sServer, "reconnect");
  server.Put("first report.txt", "first");
  server.GiveCredentials(*fStore);
  const std::string location = server.Location();
  StartTheWindowOn(location);
  ASSERT_TRUE(ListsExactly("report", {location + "/first report.txt"})) << Listed();
  // While the server is down nobody is told of a file made there.
  sServer->Stop();
  server.Put("third report.txt", "third");
  ASSERT_TRUE(sServer->Launch()) << sServer->Problem();
  EXPECT_TRUE(DriveUntil([&] { return RowOf(location + "/third report.txt") != nullptr; })) << Listed();
  EXPECT_TRUE(fFailures.empty()) << Failures();
}

// --- sshd ---------------------------------------------------------------------------------

class SshServerSide : public IServerSide {
public:
  SshServerSide(sshtest::TSshd& pServer, std::string pFolder)
      : fServer(pServer), fFolder(pServer.Data() / "writable" / pFolder) {
    fs::create_directories(fFolder);
    fs::permissions(fFolder, fs::perms::all, fs::perm_options::replace);
  }
  std::string Location() override { return fServer.Url() + fFolder.string(); }
  void Put(const std::string& pPath, const std::string& pContent) override {
    WriteWhole(fFolder / pPath, pContent);
    // As root the SFTP server runs as nobody: the tree is open to it.
    for (fs::path part = fFolder / pPath; part != fFolder; part = part.parent_path())
      fs::permissions(part, fs::perms::all, fs::perm_options::replace);
  }
  std::optional<std::string> Get(const std::string& pPath) override {
    const fs::path local = fServer.Folder() / "fetched";
    std::error_code ignored;
    fs::remove(local, ignored);
    const fs::path batch = fServer.Folder() / "batch";
    WriteWhole(batch, "get \"" + (fFolder / pPath).string() + "\" \"" + local.string() + "\"\n");
    const auto [code, output] =
        RunCommandLine("sftp -q -b " + ShellQuoted(batch.string()) + " -i " +
            ShellQuoted((fServer.Home() / ".ssh/id_ed25519").string()) + " -o UserKnownHostsFile=" +
            ShellQuoted(fServer.KnownHosts().string()) + " -o BatchMode=yes -P " +
            std::to_string(fServer.Port()) + " 127.0.0.1 2>&1");
    if (code != 0 || !fs::exists(local))
      return std::nullopt;
    return ReadWhole(local);
  }
  void GiveCredentials(TCredentialStore&) override {} // the user's key signs in

private:
  sshtest::TSshd& fServer;
  fs::path fFolder;
};

using SshWindowTest = sshtest::TWithSshd<RemoteLocationsWindowTest>;

TEST_F(SshWindowTest, TheWindowsCommandsWorkOnAnSshServersFolder) {
  SshServerSide server(*sServer, "commands");
  ASSERT_NO_FATAL_FAILURE(RunTheCommands(server));
}

// --- lighttpd WebDAV ----------------------------------------------------------------------

class WebDavServerSide : public IServerSide {
public:
  WebDavServerSide(test::TWebDavServer& pServer, std::string pArea, std::string pFolder, bool pTls)
      : fServer(pServer), fArea(std::move(pArea)), fFolder(std::move(pFolder)), fTls(pTls) {
    fs::create_directories(fServer.Root() / fArea / fFolder);
  }
  std::string Location() override { return fServer.Origin() + "/" + fArea + "/" + fFolder; }
  void Put(const std::string& pPath, const std::string& pContent) override {
    WriteWhole(fServer.Root() / fArea / fFolder / pPath, pContent);
  }
  std::optional<std::string> Get(const std::string& pPath) override {
    const std::string url = fServer.Origin() + UrlPath("/" + fArea + "/" + fFolder + "/" + pPath);
    const auto [code, output] =
        RunCommandLine("curl -sS -f " + std::string(fTls ? "--basic --cacert " + ShellQuoted(fServer.CertificatePath())
                                              : std::string("--digest")) +
            " -u " + ShellQuoted(std::string(test::cWebDavUser) + ":" + test::cWebDavPassword) + " " +
            ShellQuoted(url) + " 2>/dev/null");
    if (code != 0)
      return std::nullopt;
    return output;
  }
  void GiveCredentials(TCredentialStore& pStore) override {
    TURL url = TURL::Create(fServer.Origin());
    url.Username = test::cWebDavUser;
    url.Password = test::cWebDavPassword;
    pStore.StoreCredentials(url, false);
    if (fTls)
      TWebDavRemoteStorageService::ForLocation(Location())->SetCaFile(fServer.CertificatePath());
  }

private:
  test::TWebDavServer& fServer;
  std::string fArea, fFolder;
  bool fTls;
};

template <bool cTls> class TWebDavWindowTest : public RemoteLocationsWindowTest {
protected:
  static void SetUpTestSuite() {
    if (!test::TWebDavServer::Available())
      return;
    sServer = new test::TWebDavServer;
    sStartError = sServer->Start(cTls);
  }
  static void TearDownTestSuite() {
    TWebDavRemoteStorageService::ForgetLocations();
    delete sServer;
    sServer = nullptr;
  }
  void SetUp() override {
    if (!sServer)
      GTEST_SKIP() << "lighttpd with mod_webdav is not installed (scripts/install-deps installs it)";
    ASSERT_EQ(sStartError, "");
    RemoteLocationsWindowTest::SetUp();
    TWebDavRemoteStorageService::ForgetLocations();
  }
  void TearDown() override {
    RemoteLocationsWindowTest::TearDown();
    TWebDavRemoteStorageService::ForgetLocations();
  }
  static inline test::TWebDavServer* sServer = nullptr;
  static inline std::string sStartError;
};

using WebDavDigestWindowTest = TWebDavWindowTest<false>;
using WebDavTlsWindowTest = TWebDavWindowTest<true>;

TEST_F(WebDavDigestWindowTest, TheWindowsCommandsWorkOnAWebDavFolderWithDigestOverHttp) {
  WebDavServerSide server(*sServer, "secure", "commands", false);
  ASSERT_NO_FATAL_FAILURE(RunTheCommands(server));
}

TEST_F(WebDavTlsWindowTest, TheWindowsCommandsWorkOnAWebDavFolderWithBasicOverHttps) {
  WebDavServerSide server(*sServer, "basic", "commands", true);
  ASSERT_NO_FATAL_FAILURE(RunTheCommands(server));
}

// A download of a large file from a WebDAV folder through the file
// operation dialog: the progress window follows its bytes. The download is
// held after its first megabyte until released; meanwhile the bar has moved
// but is not full, the bytes arrived are shown and the file still counts as
// left. Released, it arrives equal to the server's (cmp). Held again in a
// second run, the window's Cancel stops it there: nothing of the file is
// left in the folder (find), no part file either, nothing counts as failed.
TEST_F(WebDavDigestWindowTest, TheProgressWindowFollowsADownloadsBytesAndItsCancelStopsIt) {
  WebDavServerSide server(*sServer, "secure", "progress", false);
  const fs::path onServer = sServer->Root() / "secure/progress/large download.bin";
  ASSERT_EQ(std::system(("dd if=/dev/urandom of=" + ShellQuoted(onServer.string()) +
                         " bs=1M count=24 status=none")
                            .c_str()),
            0);
  const uint64_t size = fs::file_size(onServer);
  server.GiveCredentials(*fStore);
  StartTheWindowOn(server.Location());
  const std::string row = server.Location() + "/large download.bin";
  ASSERT_TRUE(ListsExactly("large download", {row})) << Listed() << "\nfailures: " << Failures();
  ClickRow(row);

  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "followed to its end");
    test::THoldingProgressFactory holding(1 << 20, cWaitMs);
    const std::string local = fRoot + (cancel ? "/cancelled" : "/downloaded");
    const std::shared_ptr<TFileOperationRun> run = StartCopyWithTheDialog(local);
    ASSERT_TRUE(run);
    test::THeldWindow held;
    ASSERT_TRUE(DriveUntil([&] { return test::ShowsAPartOfTheBytes(holding, size, held); }))
        << "the window over the held download shows a part of its bytes; it shows "
        << test::BytesShown(held) << "\nfailures: " << Failures();
    QPointer<QWidget> window = held.Window;
    QProgressBar* bar = held.Bar;
    QLabel* left = held.Left;
    EXPECT_GT(bar->value(), bar->minimum()) << "the bar has moved with the bytes arrived";
    EXPECT_LT(bar->value(), bar->maximum()) << "the bar is not full while the file arrives";
    EXPECT_EQ(left->text().toStdString(), "Items left: 1");
    if (cancel) {
      ASSERT_TRUE(test::ClickCancel(holding));
      EXPECT_TRUE(DriveUntil([&] { return holding.Last()->IsCancellationRequested(); }))
          << "the cancel reached the run during the download";
    }
    holding.Last()->Release();
    ASSERT_TRUE(DriveUntil([&] { return run->IsFinished(); }));
    EXPECT_EQ(run->Cancelled(), cancel);
    EXPECT_TRUE(DriveUntil([&] { return !window || !window->isVisible(); })) << "the window goes";
    const auto [code, found] = RunCommandLine("cd " + ShellQuoted(local) + " && find . -type f");
    if (cancel) {
      EXPECT_EQ(found, "") << "nothing of the cancelled download is left";
    } else {
      EXPECT_EQ(found, "./large download.bin\n");
      EXPECT_EQ(std::system(("cmp " + ShellQuoted(onServer.string()) + " " +
                             ShellQuoted(local + "/large download.bin"))
                                .c_str()),
                0);
    }
  }
  EXPECT_TRUE(fFailures.empty()) << Failures();
}

// --- s3rver -------------------------------------------------------------------------------

class S3ServerSide : public IServerSide {
public:
  S3ServerSide(test::TS3rverServer& pServer, std::string pBucket) : fServer(pServer), fBucket(std::move(pBucket)) {
    EXPECT_TRUE(fServer.MakeBucket(fBucket)) << fServer.ClientError();
  }
  std::string Location() override { return "s3://" + fBucket; }
  void Put(const std::string& pPath, const std::string& pContent) override {
    EXPECT_TRUE(fServer.Put(fBucket, pPath, pContent)) << fServer.ClientError();
  }
  std::optional<std::string> Get(const std::string& pPath) override {
    std::string body;
    if (!fServer.Client({"get", fBucket, pPath}, body))
      return std::nullopt;
    return body;
  }
  void GiveCredentials(TCredentialStore& pStore) override {
    TURL url = TURL::Empty();
    url.Protocol = "s3";
    url.Host = fBucket;
    url.Username = test::cS3rverAccessKey;
    url.Password = test::cS3rverSecretKey;
    pStore.StoreCredentials(url, false);
  }

private:
  test::TS3rverServer& fServer;
  std::string fBucket;
};

class S3WindowTest : public RemoteLocationsWindowTest {
protected:
  static void SetUpTestSuite() {
    if (!test::TS3rverServer::Available())
      return;
    sServer = new test::TS3rverServer;
    sStartError = sServer->Start();
    if (sStartError.empty())
      SetS3Connection(TS3Connection{sServer->Endpoint(), "us-east-1"});
  }
  static void TearDownTestSuite() {
    SetS3Connection(std::nullopt);
    delete sServer;
    sServer = nullptr;
  }
  void SetUp() override {
    if (!sServer)
      GTEST_SKIP() << "s3rver or python3-botocore is missing (scripts/install-deps installs them)";
    ASSERT_EQ(sStartError, "");
    RemoteLocationsWindowTest::SetUp();
    TS3RemoteStorageService::ForgetLocations();
  }
  static inline test::TS3rverServer* sServer = nullptr;
  static inline std::string sStartError;
};

TEST_F(S3WindowTest, TheWindowsCommandsWorkOnAnS3BucketAndOneRescanListsWhatCameMeanwhile) {
  S3ServerSide server(*sServer, "commands-" + std::to_string(::getpid()));
  ASSERT_NO_FATAL_FAILURE(RunTheCommands(server));
  // S3 tells no client of changes: "Rescan" reads the bucket again.
  server.Put("report rescanned.txt", "new on the server");
  Run("RefreshIndexAction");
  EXPECT_TRUE(DriveUntil([&] { return RowOf(server.Location() + "/report rescanned.txt") != nullptr; }))
      << "listed: " << testing::PrintToString(ListedPaths()) << "\n" << IndexState(server.Location())
      << Failures();
}

// --- Azurite ------------------------------------------------------------------------------

class AzureServerSide : public IServerSide {
public:
  AzureServerSide(test::TAzuriteServer& pServer, std::string pContainer, std::string pScratch)
      : fServer(pServer), fContainer(std::move(pContainer)), fScratch(std::move(pScratch)) {
    std::string body;
    EXPECT_EQ(fServer.Curl("PUT", "/" + fContainer, "restype=container", body), 201) << body;
  }
  std::string Location() override {
    return std::string("azureblob://") + test::cAzuriteAccount + "@" + fContainer;
  }
  void Put(const std::string& pPath, const std::string& pContent) override {
    WriteWhole(fScratch, pContent);
    std::string body;
    EXPECT_EQ(fServer.Curl("PUT", "/" + fContainer + "/" + detail::AzureEncodePath(pPath), "", body, fScratch), 201)
        << body;
  }
  std::optional<std::string> Get(const std::string& pPath) override {
    std::string body;
    if (fServer.Curl("GET", "/" + fContainer + "/" + detail::AzureEncodePath(pPath), "", body) != 200)
      return std::nullopt;
    return body;
  }
  void GiveCredentials(TCredentialStore& pStore) override {
    TURL url = TURL::Empty();
    url.Protocol = "azureblob";
    url.Host = fContainer;
    url.Username = test::cAzuriteAccount;
    url.Password = test::cAzuriteKey;
    pStore.StoreCredentials(url, false);
  }

private:
  test::TAzuriteServer& fServer;
  std::string fContainer, fScratch;
};

class AzureWindowTest : public RemoteLocationsWindowTest {
protected:
  static void SetUpTestSuite() {
    if (!test::TAzuriteServer::Available())
      return;
    sServer = new test::TAzuriteServer;
    sStartError = sServer->Start();
    // The test's own requests (curl) reach the emulator; the program's go
    // where the Network page of the options says.
    SetAzureBlobEndpoint({});
  }
  static void TearDownTestSuite() {
    delete sServer;
    sServer = nullptr;
  }
  void SetUp() override {
    if (!sServer)
      GTEST_SKIP() << "azurite-blob is not installed (scripts/install-deps installs it)";
    ASSERT_EQ(sStartError, "");
    RemoteLocationsWindowTest::SetUp();
    TAzureRemoteStorageService::ForgetLocations();
  }
  void TearDown() override {
    if (fOptions)
      fOptions->SetAzureEndpoint({});
    RemoteLocationsWindowTest::TearDown();
  }
  /// The emulator's address typed into the Network page of the options.
  void SetEndpointInTheOptions(TMainForm& pWindow) {
    TOptionsForm& dialog = pWindow.Actions()->OptionsForm();
    bool set = false;
    std::function<void(int)> step = [&](int pTries) {
      QTimer::singleShot(0, &dialog, [&, pTries] {
        if (!dialog.isVisible() && pTries > 0)
          return step(pTries - 1);
        dialog.ShowPage(TOptionsPage::opNetwork);
        QLineEdit* edit = dialog.AzureEndpointEdit();
        EXPECT_TRUE(edit->isVisible());
        edit->clear();
        QTest::keyClicks(edit, QString("http://127.0.0.1:%1").arg(sServer->Port()));
        set = true;
        dialog.OKButton()->click();
      });
    };
    step(100000);
    pWindow.Actions()->Find("OptionsAction")->trigger();
    ASSERT_TRUE(set);
    EXPECT_EQ(fOptions->GetAzureEndpoint(), "http://127.0.0.1:" + std::to_string(sServer->Port()));
    EXPECT_EQ(GetAzureBlobEndpoint(), sServer->EndpointTemplate());
  }
  static inline test::TAzuriteServer* sServer = nullptr;
  static inline std::string sStartError;
};

TEST_F(AzureWindowTest, TheWindowsCommandsWorkOnABlobContainerOfTheEndpointOfTheNetworkPage) {
  AzureServerSide server(*sServer, "commands", fRoot + "/scratch");
  ASSERT_NO_FATAL_FAILURE(
      RunTheCommands(server, [this](TMainForm& pWindow) { SetEndpointInTheOptions(pWindow); }));
}

// --- between two servers ------------------------------------------------------------------

/// An S3 bucket and a WebDAV folder searched in one window: the engine
/// copies and moves from one server to the other, and from a server to a
/// local folder (a move removes the source only once its copy is there).
class BetweenServersWindowTest : public RemoteLocationsWindowTest {
protected:
  static void SetUpTestSuite() {
    if (!test::TS3rverServer::Available() || !test::TWebDavServer::Available())
      return;
    sS3 = new test::TS3rverServer;
    sStartError = sS3->Start();
    if (sStartError.empty())
      SetS3Connection(TS3Connection{sS3->Endpoint(), "us-east-1"});
    sDav = new test::TWebDavServer;
    if (sStartError.empty())
      sStartError = sDav->Start(false);
  }
  static void TearDownTestSuite() {
    SetS3Connection(std::nullopt);
    TWebDavRemoteStorageService::ForgetLocations();
    delete sS3;
    delete sDav;
    sS3 = nullptr;
    sDav = nullptr;
  }
  void SetUp() override {
    if (!sS3 || !sDav)
      GTEST_SKIP() << "s3rver, python3-botocore or lighttpd is missing (scripts/install-deps installs them)";
    ASSERT_EQ(sStartError, "");
    RemoteLocationsWindowTest::SetUp();
    TS3RemoteStorageService::ForgetLocations();
    TWebDavRemoteStorageService::ForgetLocations();
  }
  static inline test::TS3rverServer* sS3 = nullptr;
  static inline test::TWebDavServer* sDav = nullptr;
  static inline std::string sStartError;
};

TEST_F(BetweenServersWindowTest, FilesAndFoldersAreCopiedAndMovedFromOneServerToAnotherAndToALocalFolder) {
  S3ServerSide s3(*sS3, "between-" + std::to_string(::getpid()));
  WebDavServerSide dav(*sDav, "secure", "between", false);
  s3.Put("s3 moved.txt", "moved from the bucket");
  s3.Put("s3 folder/s3 inner.txt", "inside the bucket's folder");
  dav.Put("dav moved.txt", "moved from the dav folder");
  dav.Put("dav kept.txt", "moved to a local folder");
  s3.GiveCredentials(*fStore);
  dav.GiveCredentials(*fStore);
  const std::string local = fRoot + "/local";
  fs::create_directories(local);

  fOptions->SetSearchPaths({s3.Location(), dav.Location(), local});
  fOptions->GetFilterOptions()->SetIncludeFolders(true);
  TMainForm& window = MakeWindow();
  window.resize(1200, 700);
  window.HandleCommandLine("");
  QApplication::setActiveWindow(&window);
  const std::string bucket = s3.Location(), folder = dav.Location();
  // What both servers hold, for the failure messages.
  const auto held = [&] {
    std::string keys;
    sS3->Client({"list", "between-" + std::to_string(::getpid())}, keys);
    return "\nbucket:\n" + keys + "\ndav folder:\n" +
           RunCommandLine("cd " + ShellQuoted((sDav->Root() / "secure/between").string()) + " && find . | sort").second +
           Failures();
  };
  ASSERT_TRUE(ListsExactly("s3 OR dav", {bucket + "/s3 moved.txt", bucket + "/s3 folder",
                                         bucket + "/s3 folder/s3 inner.txt", folder + "/dav moved.txt",
                                         folder + "/dav kept.txt"}))
      << Listed() << "\nfailures: " << Failures();

  // A folder of the bucket copied into the WebDAV folder, with what it holds.
  Select({bucket + "/s3 folder"});
  ASSERT_TRUE(CopyWithTheDialog(folder));
  EXPECT_EQ(dav.Get("s3 folder/s3 inner.txt"), "inside the bucket's folder") << held();
  EXPECT_EQ(s3.Get("s3 folder/s3 inner.txt"), "inside the bucket's folder") << "a copy keeps its source";

  // A file moved from the bucket to the WebDAV folder, and one back into a
  // new folder of the bucket.
  Select({bucket + "/s3 moved.txt"});
  ASSERT_TRUE(CopyWithTheDialog(folder, true));
  EXPECT_EQ(dav.Get("s3 moved.txt"), "moved from the bucket") << held();
  EXPECT_EQ(s3.Get("s3 moved.txt"), std::nullopt);
  Select({folder + "/dav moved.txt"});
  ASSERT_TRUE(CopyWithTheDialog(bucket + "/from dav", true));
  EXPECT_EQ(s3.Get("from dav/dav moved.txt"), "moved from the dav folder") << held();
  EXPECT_EQ(dav.Get("dav moved.txt"), std::nullopt);

  // "Open with" a desktop application: it is handed a private local copy
  // equal to the server's file.
  {
    const std::string tool = fRoot + "/tool.sh", handed = fRoot + "/handed";
    WriteWhole(tool, "#!/bin/sh\ncp \"$1\" " + ShellQuoted(handed + ".copy") + "\nprintf '%s' \"$1\" > " +
                         ShellQuoted(handed + ".new") + "\nmv " + ShellQuoted(handed + ".new") + " " +
                         ShellQuoted(handed) + "\n");
    fs::permissions(tool, fs::perms::owner_all);
    const std::string dataHome = fRoot + "/data";
    WriteWhole(dataHome + "/applications/norvane-remote-tool.desktop",
               "[Desktop Entry]\nType=Application\nName=Remote Tool\nExec=" + tool + " %f\nMimeType=text/plain;\n");
    WriteWhole(dataHome + "/applications/mimeinfo.cache", "[MIME Cache]\ntext/plain=norvane-remote-tool.desktop;\n");
    // The desktop's applications of this test, while the menu is built and
    // the chosen one is started.
    struct TDataHome {
      explicit TDataHome(const std::string& pFolder) {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
          Old = old;
        ::setenv("XDG_DATA_HOME", pFolder.c_str(), 1);
      }
      ~TDataHome() { Old ? ::setenv("XDG_DATA_HOME", Old->c_str(), 1) : ::unsetenv("XDG_DATA_HOME"); }
      std::optional<std::string> Old;
    } dataHomeOfTheTest(dataHome);
    Select({folder + "/dav kept.txt"});
    QMenu* menu = fWindow->SearchListPopupMenu();
    ASSERT_NE(menu, nullptr);
    menu->popup(QPoint(10, 10));
    auto* openWith = menu->findChild<QMenu*>(QStringLiteral("OpenWithMenu"));
    QAction* chosen = nullptr;
    if (openWith)
      for (QAction* action : openWith->actions())
        if (action->objectName() == "openwith:norvane-remote-tool.desktop")
          chosen = action;
    menu->hide();
    ASSERT_NE(chosen, nullptr) << "the menu offers no Remote Tool";
    chosen->trigger();
    ASSERT_TRUE(DriveUntil([&] { return fs::exists(handed); })) << Failures();
    const std::string path = ReadWhole(handed);
    EXPECT_EQ(fs::path(path).filename(), "dav kept.txt");
    EXPECT_TRUE(fs::path(path).is_absolute()) << path;
    EXPECT_EQ(ReadWhole(handed + ".copy"), dav.Get("dav kept.txt").value_or("<missing>"));
  }

  // A file moved from the WebDAV folder to a local one.
  Select({folder + "/dav kept.txt"});
  ASSERT_TRUE(CopyWithTheDialog(local, true));
  EXPECT_EQ(ReadWhole(local + "/dav kept.txt"), "moved to a local folder") << held();
  EXPECT_EQ(dav.Get("dav kept.txt"), std::nullopt);
  EXPECT_TRUE(fFailures.empty()) << Failures();
}

} // namespace
} // namespace norvane
