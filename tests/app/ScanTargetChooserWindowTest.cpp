// The scan-target chooser through the main window, offscreen: the location
// strip's "Add" and the ribbon's "Add directory" open it; a folder, a mount
// and an NTFS disk image chosen on its pages become locations that
// a typed search then lists from; sources not built in are not offered and
// their pages add nothing; a folder of a real sshd chosen on the SSH page is
// searched and read; and the credentials of a chosen target reach the
// credential store only: not the settings, not the last selected path, not
// the debug log.
#include "app/DriveListPresenter.h"
#include "app/MainForm.h"
#include "app/MainFormActions.h"
#include "app/ResultListPresenter.h"
#include "app/StartParameters.h"
#include "app/SearchBoxDialogs.h"
#include "app/StatusBar.h"
#include "fileops/MoveDialog.h"
#include "fileops/MoveOptionsFrame.h"
#include "fileops/RootOperations.h"
#include "foundation/Streams.h"
#include "model/HierarchicalObject.h"
#include "model/metadata/MetaDataColumns.h"
#include "ntfs/Roots.h"
#include "platform/Diagnostics.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/DriveListPanel.h"
#include "searchui/ScanTargetChooser.h"
#include "searchui/ScanTargetPages.h"
#include "sources/SharePointConnection.h"
#include "tests/sources/SharePointDoubleSupport.h"
#include "services/GlobalContainer.h"
#include "settings/CredentialStore.h"
#include "settings/GlobalOptionsCommon.h"
#include "settings/Options.h"
#include "shellui/PathEdit.h"
#include "shellui/ShellTree.h"
#include "sources/filesystem/HierarchicalEnumerator.h"
#include "sources/AzureBlobStorage.h"
#include "sources/detail/AzureSharedKey.h"
#include "sources/WebDavStorage.h"
#include "tests/support/WebDavServer.h"
#include "sources/S3Storage.h"
#include "tests/support/S3rverServer.h"
#include "tests/app/MainWindowTestSupport.h"
#include "tests/support/AzuriteServer.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/VirtualDiskImages.h"
#include "tests/support/AzuriteSuiteTest.h"
#include "tests/support/SuiteServerTest.h"
#include "sources/network/SshEnumerator.h"
#include "tests/sources/SshServerSupport.h"
#include "app/SshHostKeyPrompt.h"
#include "platform/SpecialFolders.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Actions.h"
#include "ui/Edit.h"
#include "ui/Resources.h"
#include "ui/VirtualTree.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using P = TScanTargetPage;

int RunShell(const std::string& pCommand) {
  const int status = std::system(pCommand.c_str());
  return status == -1 ? -1 : WEXITSTATUS(status);
}

/// An ntfs-3g mount of an image, unmounted when it goes.
class TNtfsMount {
public:
  /// Mounts pImage on pPoint; nothing where ntfs-3g cannot mount (no FUSE).
  static std::optional<TNtfsMount> Of(const std::string& pImage, const std::string& pPoint) {
    if (RunShell("ntfs-3g '" + pImage + "' '" + pPoint + "' >/dev/null 2>&1") != 0)
      return std::nullopt;
    return TNtfsMount(pPoint);
  }
  TNtfsMount(TNtfsMount&& pOther) noexcept : fPoint(std::exchange(pOther.fPoint, {})) {}
  TNtfsMount& operator=(TNtfsMount&&) = delete;
  ~TNtfsMount() {
    if (!fPoint.empty())
      RunShell("umount '" + fPoint + "' 2>/dev/null || fusermount -u '" + fPoint +
               "' 2>/dev/null || umount -l '" + fPoint + "'");
  }

private:
  explicit TNtfsMount(std::string pPoint) : fPoint(std::move(pPoint)) {}
  std::string fPoint;
};

/// Formats pImage as a 16 MB NTFS volume that holds the file pFolder/pName
/// under its name (ntfs-3g's mkntfs and ntfscp); false where they are
/// missing.
bool MakeImageHolding(const std::string& pImage, const std::string& pFolder,
                      const std::string& pName) {
  return RunShell("truncate -s 16M '" + pImage + "' && mkntfs -F -q -f '" + pImage +
                  "' >/dev/null 2>&1 && ntfscp -q '" + pImage + "' '" + pFolder + "/" + pName +
                  "' " + pName + " >/dev/null 2>&1") == 0;
}

/// The program's chooser, with the steps a test gives it in place of a
/// person, and a credential store of its own.
std::shared_ptr<TScanTargetPopupBrowser>& Browser() {
  static std::shared_ptr<TScanTargetPopupBrowser> browser;
  return browser;
}
std::shared_ptr<TCredentialStore>& Credentials() {
  static std::shared_ptr<TCredentialStore> store;
  return store;
}
std::shared_ptr<TMemorySecretStore>& Kept() {
  static std::shared_ptr<TMemorySecretStore> kept;
  return kept;
}

/// The chooser above in place of the program's, registered once per
/// process after the services of the window.
void RegisterChooserOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    test::RegisterMainWindowServices();
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    container.RegisterType<IScanTargetBrowser>().DelegateTo(
        []() -> std::shared_ptr<IScanTargetBrowser> { return Browser(); });
    container.Build();
  });
}

/// The debug log's lines.
class TDebugLogRecorder : public IMessageSink {
public:
  void Write(std::string_view, TMessageLevel, std::string_view) override {}
  void HandleException(std::exception_ptr, std::string_view) override {}
  bool DebugLogActive() const override { return true; }
  void DebugLog(std::string_view pText, int) override {
    std::lock_guard lock(fLock);
    fLines.emplace_back(pText);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(fLock);
    return fLines;
  }

private:
  std::mutex fLock;
  std::vector<std::string> fLines;
};

class ScanTargetChooserWindowTest : public test::TMainWindowTest {
protected:
  ScanTargetChooserWindowTest() : TMainWindowTest("norvane-chooserwin") {}

  void SetUp() override {
    RegisterChooserOnce();
    TMainWindowTest::SetUp();
    if (HasFatalFailure())
      return;
    Kept() = std::make_shared<TMemorySecretStore>();
    Credentials() = std::make_shared<TCredentialStore>(Kept());
    Browser() = std::make_shared<TScanTargetPopupBrowser>(Credentials());
    Browser()->Services.ClipboardText = [] { return std::string(); };
    Browser()->Services.ShowHelpTopic = [](int) {};
    Browser()->Notify = [this](const std::string& pText) { fNotices.push_back(pText); };
  }

  void TearDown() override {
    TMainWindowTest::TearDown();
    // Dropped once the window that asked for the chooser is gone.
    Browser().reset();
    Credentials().reset();
    Kept().reset();
  }

  /// The window, with an empty command line handled.
  TMainForm& MakeWindow() {
    TMainForm& window = TMainWindowTest::MakeWindow();
    window.HandleCommandLine("");
    return window;
  }

  /// Picks pImage with the Directory page's image button, scans it, and
  /// waits until the window searches it.
  void AddImageWithTheButton(const std::string& pImage) {
    Browser()->Services.ChooseDiskImage = [pImage](QWidget*) { return pImage; };
    Browser()->Execute = [](TScanTargetPopup& pPopup) {
      pPopup.show();
      pPopup.ShowPage(P::stpDirectory);
      QPushButton* button = pPopup.DiskImageButton();
      EXPECT_NE(button, nullptr);
      if (!button)
        return 0;
      button->click();
      EXPECT_EQ(pPopup.ScanTarget().Protocol, "vdisk");
      EXPECT_TRUE(pPopup.ScanNowButton()->isEnabled());
      pPopup.ScanNowButton()->click();
      return pPopup.result();
    };
    ClickAdd();
    ASSERT_TRUE(DriveUntil([&] { return Searched("vdisk:" + pImage); }))
        << fmt::format("{}", fmt::join(fWindow->DriveListPresenter()->GetSearchPaths(), "|"));
  }

  /// Clicks the strip's "+" (add new path).
  void ClickAdd() {
    auto* add = fWindow->DriveListPresenter()->Panel().findChild<QToolButton*>(
        QStringLiteral("add_new_button"));
    ASSERT_NE(add, nullptr);
    add->click();
  }

  bool Searched(const std::string& pLocation) {
    for (const std::string& path : fWindow->DriveListPresenter()->GetSearchPaths())
      if (path == pLocation || path == pLocation + "/")
        return true;
    return false;
  }

  /// Types pQuery into the search field and waits until the list holds
  /// pExpected rows (or more) with the search settled.
  std::set<std::string> TypeAndList(const char* pQuery, size_t pExpected) {
    QWidget* edit = fWindow->SearchComboBox()->EditField();
    edit->setFocus();
    QTest::keyClicks(edit, pQuery);
    EXPECT_TRUE(DriveUntil([&] {
      return fSearch->GetStartCount() > 0 && fSearch->IsSettled() &&
             ListedPaths().size() >= pExpected;
    })) << "listed "
        << ListedPaths().size() << " of " << pExpected;
    return ListedPaths();
  }

  /// What a page of the chooser is given: the text of each of its edits (an
  /// empty text leaves the edit as it is), typed key by key or set at once.
  struct TPageInput {
    P Page;
    std::vector<std::string> Texts;
    bool Typed = false;
    bool LastHidesItsText = false; // a password or key
    std::optional<bool> Save;      // the "save credentials" box
    std::string Shot;              // a picture of the page under $NORVANE_TEST_SHOTS
  };

  /// Lets the chooser fill pInput's page of a built-in source and start the
  /// scan from it, and clicks the strip's "+".
  void ChooseOnPage(const TPageInput& pInput) {
    Browser()->Execute = [pInput](TScanTargetPopup& pPopup) {
      pPopup.show();
      EXPECT_TRUE(pPopup.NavigationEntry(pInput.Page)->isVisible());
      pPopup.ShowPage(pInput.Page);
      EXPECT_EQ(pPopup.NotBuiltNotice(pInput.Page), nullptr);
      std::vector<QLineEdit*> edits = pPopup.PageEdits(pInput.Page);
      EXPECT_EQ(edits.size(), pInput.Texts.size());
      if (edits.size() != pInput.Texts.size())
        return 0;
      for (size_t i = 0; i < edits.size(); ++i) {
        const QString text = QString::fromStdString(pInput.Texts[i]);
        if (text.isEmpty())
          continue;
        if (pInput.Typed)
          QTest::keyClicks(edits[i], text);
        else
          edits[i]->setText(text);
      }
      if (pInput.LastHidesItsText)
        EXPECT_EQ(edits.back()->echoMode(), QLineEdit::Password);
      if (pInput.Save)
        pPopup.SaveCredentialsBox(pInput.Page)->setChecked(*pInput.Save);
      EXPECT_TRUE(pPopup.ScanNowButton()->isEnabled());
      if (const char* folder = std::getenv("NORVANE_TEST_SHOTS"); folder && !pInput.Shot.empty())
        pPopup.grab().save(QString::fromStdString(std::string(folder) + "/" + pInput.Shot));
      pPopup.ScanNowButton()->click();
      return pPopup.result();
    };
    ClickAdd();
  }

  /// pLocation + "/" + each of pNames whose file name holds pWord, letter
  /// case ignored: what a search for pWord lists of them.
  static std::set<std::string> NamesHolding(const std::string& pLocation,
                                            const std::vector<std::string>& pNames,
                                            const std::string& pWord) {
    std::set<std::string> holding;
    for (const std::string& name : pNames) {
      std::string file = fs::path(name).filename().string();
      for (char& c : file)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (file.find(pWord) != std::string::npos)
        holding.insert(pLocation + "/" + name);
    }
    return holding;
  }

  /// A file item of pRoot as the result list hands it to operations.
  static std::shared_ptr<THierarchicalBaseDummy> FileItem(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                                                          const std::string& pPath, int pAttributes = 0x20) {
    auto item = THierarchicalBaseDummy::Create(pPath, "", pRoot);
    item->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(pAttributes));
    return item;
  }

  /// Renames pPath through the root's operations, as the result list does.
  static void RenameThroughTheRoot(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                                   const std::string& pPath, const std::string& pNewName,
                                   int pAttributes = 0x20) {
    std::shared_ptr<IRootCommandOperations> operations = TMetaRootOperations::CommandOperationsOf(pRoot);
    ASSERT_NE(operations, nullptr);
    auto item = FileItem(pRoot, pPath, pAttributes);
    EXPECT_TRUE(operations->CanInvokeOperation(TShellAction::saRename, item));
    operations->InvokeOperation({item}, TShellCommand::Create(TShellAction::saRename, pNewName));
  }

  /// What a preview or a content search reads of pPath (its first 64 bytes).
  static std::string ReadThroughTheRoot(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                                        const std::string& pPath, int pAttributes = 0x20) {
    std::shared_ptr<IStream> stream =
        std::dynamic_pointer_cast<IRootOperations>(pRoot)->OpenStream(FileItem(pRoot, pPath, pAttributes), true);
    EXPECT_NE(stream, nullptr);
    if (!stream)
      return {};
    char buffer[64] = {};
    uint32_t read = 0;
    stream->Read(buffer, sizeof buffer, read);
    return std::string(buffer, read);
  }

  /// Waits until the location pLocation is marked not available (its check
  /// box no longer checked) with pWhy in its tip and in the status bar, and
  /// the status bar says so once.
  void ExpectNotAvailable(const std::string& pLocation, const std::string& pWhy) {
    TPathLabelEx* label = fWindow->DriveListPresenter()->Panel().LabelOf(pLocation);
    ASSERT_NE(label, nullptr) << pLocation;
    EXPECT_TRUE(DriveUntil([&] { return label->CheckBox()->checkState() != Qt::Checked; }));
    EXPECT_NE(label->toolTip().toStdString().find(pWhy), std::string::npos)
        << label->toolTip().toStdString();
    const std::string status =
        fWindow->StatusBar()->PanelText(TVellBaseSearchStatusPresenter::kStatusTextPanel);
    EXPECT_NE(status.find(pWhy), std::string::npos) << status;
    EXPECT_EQ(status.find(pWhy), status.rfind(pWhy)) << "said once: " << status;
  }

  /// The settings as they are stored once the window has saved them.
  std::string StoredSettings() const {
    return TVellGlobalOptions::WriteObjectToXMLString(TObjectRef::From(fOptions->shared_from_this()));
  }

  std::vector<std::string> fNotices;
  std::string fDrivesSeen;
};

/// A chooser window test against a real server started once for the suite
/// (TSuite: a test::TSuiteServerTest on ScanTargetChooserWindowTest); the
/// locations of TService are forgotten around each test, whose credential
/// store is the program's.
template <class TSuite, class TService>
class TServerChooserWindowTest : public TSuite {
protected:
  /// pMissing: why the tests are skipped where the server is not installed.
  explicit TServerChooserWindowTest(const char* pMissing) : fMissing(pMissing) {}

  void SetUp() override {
    if (!TSuite::sServer)
      GTEST_SKIP() << fMissing;
    ASSERT_EQ(TSuite::sStartError, "");
    ScanTargetChooserWindowTest::SetUp();
    TCredentialStore::SetInstance(Credentials());
    TService::ForgetLocations();
  }
  void TearDown() override {
    ScanTargetChooserWindowTest::TearDown();
    TService::ForgetLocations();
    TCredentialStore::SetInstance(nullptr);
  }

private:
  const char* fMissing;
};

TEST_F(ScanTargetChooserWindowTest, AFolderChosenFromTheStripsAddIsSearched) {
  const std::string folder = fRoot + "/My Folder";
  fs::create_directories(folder + "/sub");
  std::ofstream(folder + "/sub/a.txt") << "a";
  std::ofstream(fRoot + "/pinned/a.txt") << "not chosen";
  TMainForm& window = MakeWindow();
  int opened = 0;
  Browser()->Execute = [&](TScanTargetPopup& pPopup) {
    ++opened;
    pPopup.show();
    EXPECT_EQ(pPopup.windowTitle(), QStringLiteral("Select a search location"));
    pPopup.ShowPage(P::stpDirectory);
    EXPECT_TRUE(pPopup.SelectFolder(folder));
    pPopup.ScanNowButton()->click();
    return pPopup.result();
  };
  ClickAdd();
  EXPECT_EQ(opened, 1);
  ASSERT_TRUE(DriveUntil([&] { return Searched(folder); }));
  EXPECT_EQ(fOptions->GetLastSelectedPath(), folder);
  EXPECT_EQ(TypeAndList("a.txt", 1), std::set<std::string>{folder + "/sub/a.txt"});
  (void)window;
}

TEST_F(ScanTargetChooserWindowTest, TheChooserShowsThePicturesOfItsSourcesAndTheDesktopsPlaces) {
  MakeWindow();
  bool shown = false;
  Browser()->Execute = [&](TScanTargetPopup& pPopup) {
    pPopup.show();
    shown = true;
    // Each source's entry shows the program's picture of that source.
    for (const TScanTargetPageInfo& info : ScanTargetPages()) {
      const QIcon picture = ProgramImage(info.Image);
      EXPECT_FALSE(picture.isNull()) << info.Image;
      EXPECT_EQ(pPopup.NavigationEntry(info.Page)->icon().pixmap(24, 24).toImage(),
                picture.pixmap(24, 24).toImage())
          << info.EntryName;
    }
    // Opened to add a location: its button confirms the choice.
    EXPECT_EQ(pPopup.ScanNowButton()->text(), QStringLiteral("Confirm selection"));
    EXPECT_EQ(pPopup.ScanNowButton()->icon().pixmap(16, 16).toImage(),
              ProgramImage("Check").pixmap(16, 16).toImage());
    // The folder tree starts at the desktop's places, not at "/" alone.
    pPopup.ShowPage(P::stpDirectory);
    TVellShellTree& tree = *pPopup.FolderTree();
    const std::vector<TVellShellTreeNode*> roots = tree.RootNodes();
    EXPECT_GE(roots.size(), 2u);
    if (roots.size() >= 2) {
      EXPECT_EQ(roots[0]->Path(), TSpecialFolders::HomeDir());
      EXPECT_EQ(roots[1]->Path(), "/");
    }
    EXPECT_EQ(tree.SelectedFolder(), "/");
    // A drive shows the drive picture, not the theme's pale box.
    QTreeWidget& drives = *pPopup.DriveList();
    EXPECT_GT(drives.topLevelItemCount(), 0);
    for (int i = 0; i < drives.topLevelItemCount(); ++i)
      EXPECT_EQ(drives.topLevelItem(i)->icon(0).pixmap(16, 16).toImage(),
                ProgramImage("Harddisk").pixmap(16, 16).toImage())
          << drives.topLevelItem(i)->text(0).toStdString();
    return static_cast<int>(QDialog::Rejected);
  };
  ClickAdd();
  EXPECT_TRUE(shown);
}

TEST_F(ScanTargetChooserWindowTest, AFolderOpenedInTheShellTreeIsSearched) {
  const std::string folder = fRoot + "/one/two/Three";
  fs::create_directories(folder);
  fs::create_directories(fRoot + "/one/two/three");
  std::ofstream(folder + "/b.txt") << "b";
  std::ofstream(fRoot + "/one/two/three/b.txt") << "other case, not chosen";
  MakeWindow();
  Browser()->Execute = [&](TScanTargetPopup& pPopup) {
    pPopup.show();
    pPopup.ShowPage(P::stpDirectory);
    TVellShellTree& tree = *pPopup.FolderTree();
    // Opened in the tree itself, three levels below the folder shown.
    tree.LocateNode(folder, TLocateMode::lmSelect);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree.SelectedFolder() == folder; }, 120000));
    EXPECT_EQ(pPopup.FolderPathEdit()->text().toStdString(), folder);
    pPopup.ScanNowButton()->click();
    return pPopup.result();
  };
  ClickAdd();
  ASSERT_TRUE(DriveUntil([&] { return Searched(folder); }));
  EXPECT_EQ(TypeAndList("b.txt", 1), std::set<std::string>{folder + "/b.txt"});
}

// A path typed into the directory page's address field that is not there:
// Enter says so and chooses nothing, so the accept button adds nothing; a
// missing path typed and accepted without Enter does the same; an existing
// one typed is what is added.
TEST_F(ScanTargetChooserWindowTest, AMissingPathTypedIntoTheAddressFieldSaysSoAndAddsNothing) {
  const std::string selected = fRoot + "/Selected";
  const std::string typed = fRoot + "/Typed";
  const std::string missing = fRoot + "/no such folder";
  fs::create_directories(selected);
  fs::create_directories(typed);
  MakeWindow();
  const std::vector<std::string> before = fWindow->DriveListPresenter()->GetSearchPaths();
  struct TCase {
    const char* Title;
    std::string Typed;
    bool Enter;
    bool Added;
  };
  const TCase cases[] = {
      {"missing, Enter", missing, true, false},
      {"missing, accepted without Enter", missing, false, false},
      {"existing, accepted without Enter", typed, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    std::string notice;
    bool acceptEnabled = true;
    bool stillOpen = false;
    Browser()->Execute = [&](TScanTargetPopup& pPopup) {
      pPopup.show();
      pPopup.ShowPage(P::stpDirectory);
      EXPECT_TRUE(pPopup.SelectFolder(selected));
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return pPopup.FolderTree()->SelectedFolder() == selected; }, 120000));
      QLineEdit* edit = pPopup.FolderPathEdit();
      EXPECT_EQ(edit->placeholderText().toStdString(),
                "Type a folder or a share (smb://server/share) and press Enter");
      edit->setFocus();
      edit->selectAll();
      QTest::keyClicks(edit, QString::fromStdString(c.Typed));
      if (c.Enter) {
        QTest::keyClick(edit, Qt::Key_Return);
        acceptEnabled = pPopup.ScanNowButton()->isEnabled();
      }
      pPopup.ScanNowButton()->click();
      stillOpen = pPopup.isVisible() && pPopup.result() != QDialog::Accepted;
      notice = pPopup.ShareNotice()->isVisibleTo(&pPopup) ? pPopup.ShareNotice()->text().toStdString()
                                                          : std::string();
      if (stillOpen)
        pPopup.reject();
      return pPopup.result();
    };
    ClickAdd();
    if (c.Added) {
      EXPECT_TRUE(DriveUntil([&] { return Searched(c.Typed); }));
      EXPECT_FALSE(Searched(selected));
      continue;
    }
    EXPECT_EQ(notice, "The folder " + missing + " does not exist.");
    EXPECT_TRUE(stillOpen) << "the chooser accepted a path that is not there";
    if (c.Enter) {
      EXPECT_FALSE(acceptEnabled);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(fWindow->DriveListPresenter()->GetSearchPaths(), before);
    EXPECT_FALSE(Searched(selected));
    EXPECT_FALSE(Searched(missing));
  }
}

// A mount of its own (a small tmpfs).
TEST_F(ScanTargetChooserWindowTest, AMountChosenOnTheDrivesPageIsSearched) {
  const std::string point = fRoot + "/mnt";
  fs::create_directory(point);
  if (RunShell("mount -t tmpfs -o size=4m norvane-test '" + point + "' 2>/dev/null") != 0)
    GTEST_SKIP() << "no permission to mount a tmpfs here";
  struct TUnmount {
    std::string Point;
    ~TUnmount() { RunShell("umount '" + Point + "'"); }
  } unmount{point};
  fs::create_directories(point + "/Reports");
  std::ofstream(point + "/Reports/Quarterly Report.txt") << "q";
  std::ofstream(point + "/reporting.log") << "r";

  MakeWindow();
  bool listed = false;
  Browser()->Execute = [&](TScanTargetPopup& pPopup) {
    pPopup.show();
    EXPECT_EQ(pPopup.CurrentPage(), P::stpDrives);
    // The mount is among the drives the page lists.
    QTreeWidget& drives = *pPopup.DriveList();
    for (int i = 0; i < drives.topLevelItemCount(); ++i)
      fDrivesSeen += drives.topLevelItem(i)->text(0).toStdString() + " ";
    for (int i = 0; i < drives.topLevelItemCount(); ++i)
      if (drives.topLevelItem(i)->text(0).toStdString() == point) {
        listed = true;
        drives.setCurrentItem(drives.topLevelItem(i));
      }
    pPopup.ScanNowButton()->click();
    return pPopup.result();
  };
  // The ribbon's "Add directory" opens the chooser too.
  auto* command = fWindow->findChild<QAction*>(QStringLiteral("SelectSearchDirectoryAction"));
  ASSERT_NE(command, nullptr);
  command->trigger();
  ASSERT_TRUE(listed) << "the mount is not on the Drives page: " << fDrivesSeen;
  ASSERT_TRUE(DriveUntil([&] { return Searched(point); }));
  EXPECT_EQ(
      TypeAndList("report", 2),
      (std::set<std::string>{point + "/Reports/Quarterly Report.txt", point + "/reporting.log"}));
  // The window lets the location go before the mount goes.
  fWindow->Dispose();
  fWindow.reset();
  fSearch->Discard();
  EXPECT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  TMftRoots::FreeInstance();
}

// ntfs-3g on an image file mounts as the plain type "fuse", which the drive
// list leaves out with the pseudo file systems; the Drives page offers it.
TEST_F(ScanTargetChooserWindowTest, AnNtfsImageMountedThroughFuseIsADriveThatIsSearched) {
  const std::string image = fRoot + "/fuse.img";
  const std::string point = fRoot + "/ntfs";
  fs::create_directory(point);
  std::ofstream(fRoot + "/minutes.txt") << "minutes";
  if (!MakeImageHolding(image, fRoot, "minutes.txt"))
    GTEST_SKIP() << "mkntfs or ntfscp missing (ntfs-3g)";
  std::optional<TNtfsMount> mount = TNtfsMount::Of(image, point);
  if (!mount)
    GTEST_SKIP() << "ntfs-3g cannot mount here (no FUSE)";
  ASSERT_EQ(RunShell("findmnt -rn -t fuse -S '" + image + "' >/dev/null"), 0)
      << "the mount table shows the image as a plain fuse mount";

  MakeWindow();
  bool listed = false;
  Browser()->Execute = [&](TScanTargetPopup& pPopup) {
    pPopup.show();
    QTreeWidget& drives = *pPopup.DriveList();
    for (int i = 0; i < drives.topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = drives.topLevelItem(i);
      fDrivesSeen += row->text(0).toStdString() + " ";
      if (row->text(0).toStdString() == point) {
        listed = true;
        EXPECT_EQ(row->text(2).toStdString(), image) << "the image is the drive's device";
        drives.setCurrentItem(row);
      }
    }
    pPopup.ScanNowButton()->click();
    return pPopup.result();
  };
  ClickAdd();
  ASSERT_TRUE(listed) << "the image mount is not on the Drives page: " << fDrivesSeen;
  ASSERT_TRUE(DriveUntil([&] { return Searched(point); }));
  EXPECT_EQ(TypeAndList("minutes", 1), std::set<std::string>{point + "/minutes.txt"});
  // The window lets the location go before the mount goes.
  fWindow->Dispose();
  fWindow.reset();
  fSearch->Discard();
  EXPECT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  TMftRoots::FreeInstance();
}

// An ntfs-3g mount whose device cannot be read is searched by walking it,
// and the bar and the label's tip say so, with the device and what to do.
// ntfs-3g keeps its image open: under another name the mount table's source
// no longer opens, as a device without read rights would not.
TEST_F(ScanTargetChooserWindowTest, AnNtfsMountWhoseDeviceCannotBeReadIsWalkedAndSaysWhy) {
  const std::string image = fRoot + "/locked.img";
  const std::string point = fRoot + "/walked";
  fs::create_directory(point);
  std::ofstream(fRoot + "/agenda.txt") << "agenda";
  if (!MakeImageHolding(image, fRoot, "agenda.txt"))
    GTEST_SKIP() << "mkntfs or ntfscp missing (ntfs-3g)";
  fs::remove(fRoot + "/agenda.txt");
  std::optional<TNtfsMount> mount = TNtfsMount::Of(image, point);
  if (!mount)
    GTEST_SKIP() << "ntfs-3g cannot mount here (no FUSE)";
  fs::rename(image, image + ".elsewhere");

  MakeWindow();
  TDriveListPresenter& locations = *fWindow->DriveListPresenter();
  locations.AddTypedPath(point);
  ASSERT_TRUE(DriveUntil([&] { return Searched(point); }));
  EXPECT_EQ(TypeAndList("agenda", 1), std::set<std::string>{point + "/agenda.txt"})
      << "the walk of the mount finds the file";
  std::string notice;
  EXPECT_TRUE(DriveUntil([&] {
    notice = fWindow->StatusBar()->PanelText(TVellBaseSearchStatusPresenter::kStatusTextPanel);
    return notice.find("walking") != std::string::npos;
  })) << notice;
  EXPECT_NE(notice.find(image), std::string::npos) << "names the device: " << notice;
  EXPECT_NE(notice.find("read rights"), std::string::npos) << notice;
  TPathLabelEx* label = locations.Panel().LabelOf(point);
  ASSERT_NE(label, nullptr);
  EXPECT_NE(label->toolTip().toStdString().find("\"disk\" group"), std::string::npos)
      << label->toolTip().toStdString();
  fWindow->Dispose();
  fWindow.reset();
  fSearch->Discard();
  EXPECT_TRUE(fSearch->WaitUntilSettled(cWaitMs));
  TMftRoots::FreeInstance();
}

TEST_F(ScanTargetChooserWindowTest, AnNtfsDiskImageChosenInTheFolderTreeIsSearched) {
  const std::string image = fRoot + "/disk.img";
  std::ofstream(fRoot + "/letter.txt") << "Dear reader";
  if (!MakeImageHolding(image, fRoot, "letter.txt"))
    GTEST_SKIP() << "mkntfs or ntfscp missing (ntfs-3g)";
  fs::remove(fRoot + "/letter.txt");

  MakeWindow();
  Browser()->Execute = [&](TScanTargetPopup& pPopup) {
    pPopup.show();
    pPopup.ShowPage(P::stpDirectory);
    EXPECT_TRUE(pPopup.SelectFolder(image)) << "disk images are offered among the folders";
    EXPECT_EQ(pPopup.ScanTarget().Protocol, "vdisk");
    pPopup.ScanNowButton()->click();
    return pPopup.result();
  };
  ClickAdd();
  const std::string location = "vdisk:" + image;
  ASSERT_TRUE(DriveUntil([&] { return Searched(location); }))
      << fmt::format("{}", fmt::join(fWindow->DriveListPresenter()->GetSearchPaths(), "|"));
  const std::set<std::string> listed = TypeAndList("letter", 1);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed.begin()->starts_with(location)) << *listed.begin();
  EXPECT_TRUE(listed.begin()->ends_with("/letter.txt")) << *listed.begin();
}

// The Directory page's button picks an image with a file dialog, also one
// the folder tree would make the user dig for, and the image is searched.
TEST_F(ScanTargetChooserWindowTest, AnNtfsDiskImagePickedWithTheDirectoryPagesButtonIsSearched) {
  const std::string folder = fRoot + "/deep/er/images";
  fs::create_directories(folder);
  const std::string image = folder + "/picked.img";
  std::ofstream(fRoot + "/memo.txt") << "memo";
  if (!MakeImageHolding(image, fRoot, "memo.txt"))
    GTEST_SKIP() << "mkntfs or ntfscp missing (ntfs-3g)";
  fs::remove(fRoot + "/memo.txt");

  MakeWindow();
  int asked = 0;
  Browser()->Services.ChooseDiskImage = [&](QWidget*) {
    ++asked;
    return image;
  };
  Browser()->Execute = [&](TScanTargetPopup& pPopup) {
    pPopup.show();
    pPopup.ShowPage(P::stpDirectory);
    QPushButton* button = pPopup.DiskImageButton();
    EXPECT_NE(button, nullptr) << "the Directory page offers disk images";
    if (!button)
      return 0;
    EXPECT_TRUE(button->isVisible());
    button->click();
    EXPECT_EQ(pPopup.ScanTarget().Protocol, "vdisk");
    EXPECT_EQ(pPopup.ScanTarget().Path, image);
    EXPECT_TRUE(pPopup.ScanNowButton()->isEnabled());
    pPopup.ScanNowButton()->click();
    return pPopup.result();
  };
  ClickAdd();
  EXPECT_EQ(asked, 1);
  const std::string location = "vdisk:" + image;
  ASSERT_TRUE(DriveUntil([&] { return Searched(location); }))
      << fmt::format("{}", fmt::join(fWindow->DriveListPresenter()->GetSearchPaths(), "|"));
  const std::set<std::string> listed = TypeAndList("memo", 1);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed.begin()->starts_with(location)) << *listed.begin();
}

// VHD, VHDX and ISO images picked with the Directory page's button are
// searched together: the NTFS volume alone in a fixed and in a dynamic VHD,
// the same volume in the GPT partition of a VHDX, and the files of an ISO
// image with Rock Ridge and Joliet names. What a search finds in each is
// what ntfsls and bsdtar list of it.
TEST_F(ScanTargetChooserWindowTest, VhdVhdxAndIsoImagesPickedWithTheDirectoryPagesButtonAreSearched) {
  if (RunShell("command -v qemu-img && command -v xorriso && command -v bsdtar && command -v sfdisk "
               "&& command -v ntfsls >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "qemu-img, xorriso, bsdtar, sfdisk or ntfsls is missing";
  const std::string volume = fRoot + "/volume.img";
  std::ofstream(fRoot + "/agenda-ntfs.txt") << "on the volume";
  if (!MakeImageHolding(volume, fRoot, "agenda-ntfs.txt"))
    GTEST_SKIP() << "mkntfs or ntfscp missing (ntfs-3g)";
  fs::remove(fRoot + "/agenda-ntfs.txt");
  const auto quoted = [](const std::string& pPath) { return "'" + pPath + "'"; };
  const std::string disk = fRoot + "/disk.raw";
  ASSERT_EQ(RunShell("truncate -s 24M " + quoted(disk) +
                     " && printf 'label: gpt\nstart=2048, size=32768\n' | sfdisk --quiet " +
                     quoted(disk) + " >/dev/null 2>&1 && dd if=" + quoted(volume) + " of=" +
                     quoted(disk) + " bs=1M seek=1 conv=notrunc status=none"),
            0);
  const std::string fixed = fRoot + "/fixed.vhd";
  const std::string dynamic = fRoot + "/dynamic.vhd";
  const std::string vhdx = fRoot + "/partitioned.vhdx";
  ASSERT_EQ(RunShell("qemu-img convert -f raw -O vpc -o subformat=fixed " + quoted(volume) + " " +
                     quoted(fixed) + " && qemu-img convert -f raw -O vpc -o subformat=dynamic " +
                     quoted(volume) + " " + quoted(dynamic) + " && qemu-img convert -f raw -O vhdx " +
                     quoted(disk) + " " + quoted(vhdx)),
            0);
  const std::string tree = fRoot + "/disc";
  fs::create_directories(tree + "/Année 2024/minutes");
  std::ofstream(tree + "/Année 2024/minutes/agenda-iso for the meeting of the board.txt") << "x";
  std::ofstream(tree + "/agenda-iso.txt") << "y";
  std::ofstream(tree + "/other.txt") << "z";
  const std::string iso = fRoot + "/disc.iso";
  ASSERT_EQ(RunShell("xorriso -as mkisofs -quiet -R -J -o " + quoted(iso) + " " + quoted(tree) +
                     " >/dev/null 2>&1"),
            0);

  // What the independent readers list: ntfsls the volume's root, bsdtar the disc.
  std::set<std::string> expected;
  std::vector<std::string> onVolume;
  {
    std::FILE* pipe = ::popen(("ntfsls " + quoted(volume)).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[4096];
    while (std::fgets(line, sizeof line, pipe))
      onVolume.emplace_back(std::string(line).substr(0, std::strcspn(line, "\n")));
    ::pclose(pipe);
  }
  for (const std::string& location : {"vdisk:" + fixed, "vdisk:" + dynamic})
    for (const std::string& path : NamesHolding(location, onVolume, "agenda"))
      expected.insert(path);
  for (const std::string& path : NamesHolding("vdisk:" + vhdx + "/Partition1", onVolume, "agenda"))
    expected.insert(path);
  std::vector<std::string> onDisc;
  {
    std::FILE* pipe = ::popen(("LC_ALL=C.UTF-8 bsdtar -tf " + quoted(iso)).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[4096];
    while (std::fgets(line, sizeof line, pipe))
      onDisc.emplace_back(std::string(line).substr(0, std::strcspn(line, "\n")));
    ::pclose(pipe);
  }
  for (const std::string& path : NamesHolding("vdisk:" + iso, onDisc, "agenda"))
    expected.insert(path);
  ASSERT_EQ(expected.size(), 5u);

  MakeWindow();
  for (const std::string& image : {fixed, dynamic, vhdx, iso}) {
    SCOPED_TRACE(image);
    ASSERT_NO_FATAL_FAILURE(AddImageWithTheButton(image));
  }
  EXPECT_EQ(TypeAndList("agenda", expected.size()), expected);
}

// A differencing VHDX over a VHDX qemu-img wrote, and a VHDX whose log
// still holds the changes, both of a volume to which a file was added after
// the parent was made: picked with the image button, each is searched as
// the changed volume, as ntfsls lists it.
TEST_F(ScanTargetChooserWindowTest, DifferencingAndLoggedVhdxImagesAreSearchedAsTheDiskTheyHold) {
  if (RunShell("command -v qemu-img && command -v ntfsls >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "qemu-img or ntfsls is missing";
  const std::string volume = fRoot + "/volume.img";
  std::ofstream(fRoot + "/agenda-first.txt") << "in the parent";
  if (!MakeImageHolding(volume, fRoot, "agenda-first.txt"))
    GTEST_SKIP() << "mkntfs or ntfscp missing (ntfs-3g)";
  const auto quoted = [](const std::string& pPath) { return "'" + pPath + "'"; };
  const std::string changed = fRoot + "/changed.img";
  std::ofstream(fRoot + "/agenda-later.txt") << "added after the parent was made";
  ASSERT_EQ(RunShell("cp " + quoted(volume) + " " + quoted(changed) + " && ntfscp -q " +
                     quoted(changed) + " " + quoted(fRoot + "/agenda-later.txt") +
                     " agenda-later.txt >/dev/null 2>&1"),
            0);
  fs::remove(fRoot + "/agenda-first.txt");
  fs::remove(fRoot + "/agenda-later.txt");
  const std::string images = fRoot + "/images";
  fs::create_directory(images);
  const std::string parent = images + "/parent.vhdx";
  ASSERT_EQ(RunShell("qemu-img convert -f raw -O vhdx " + quoted(volume) + " " + quoted(parent)), 0);
  const test::TImageBytes base = test::ReadWholeFile(volume);
  const test::TImageBytes disk = test::ReadWholeFile(changed);
  const test::TImageBytes parentFile = test::ReadWholeFile(parent);
  const uint64_t first = detail::LE64(&parentFile[(64 << 10) + 8]);
  const uint64_t second = detail::LE64(&parentFile[(128 << 10) + 8]);

  test::TVhdxImageSpec child;
  child.Disk = disk;
  child.Held = test::ChangedSectors(base, disk);
  child.ParentLinkage = detail::GuidAt(&parentFile[(second > first ? 128 << 10 : 64 << 10) + 32]);
  child.RelativePath = ".\\parent.vhdx";
  const std::string differencing = images + "/child.vhdx";
  ASSERT_TRUE(test::WriteWholeFile(differencing, test::WriteVhdx(child)));
  test::TVhdxImageSpec logged;
  logged.Disk = disk;
  for (uint64_t page = 0; page < disk.size() && logged.LoggedPages.size() < 200; page += 4096)
    if (std::memcmp(&disk[page], &base[page], 4096) != 0)
      logged.LoggedPages.push_back(page);
  ASSERT_FALSE(logged.LoggedPages.empty());
  logged.LogBlockTable = true;
  const std::string withLog = images + "/logged.vhdx";
  ASSERT_TRUE(test::WriteWholeFile(withLog, test::WriteVhdx(logged)));

  std::vector<std::string> onVolume;
  {
    std::FILE* pipe = ::popen(("ntfsls " + quoted(changed)).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[4096];
    while (std::fgets(line, sizeof line, pipe))
      onVolume.emplace_back(std::string(line).substr(0, std::strcspn(line, "\n")));
    ::pclose(pipe);
  }
  std::set<std::string> expected;
  for (const std::string& image : {differencing, withLog})
    for (const std::string& path : NamesHolding("vdisk:" + image, onVolume, "agenda"))
      expected.insert(path);
  ASSERT_EQ(expected.size(), 4u);

  MakeWindow();
  for (const std::string& image : {differencing, withLog}) {
    SCOPED_TRACE(image);
    ASSERT_NO_FATAL_FAILURE(AddImageWithTheButton(image));
  }
  EXPECT_EQ(TypeAndList("agenda", expected.size()), expected);
  // Neither image was written.
  EXPECT_TRUE(test::ReadWholeFile(parent) == parentFile);
}

/// Overwrites pCount bytes of pFile at pOffset with zeros.
void Zero(const std::string& pFile, std::streamoff pOffset, size_t pCount) {
  std::fstream file(pFile, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(pOffset);
  const std::string zeros(pCount, '\0');
  file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

/// The byte offset of the $MFT of an NTFS image, from its boot sector.
std::streamoff MftOffset(const std::string& pImage) {
  std::ifstream file(pImage, std::ios::binary);
  unsigned char sector[512] = {};
  file.read(reinterpret_cast<char*>(sector), sizeof sector);
  const uint32_t bytesPerSector = sector[0x0B] | (sector[0x0C] << 8);
  const uint32_t sectorsPerCluster = sector[0x0D];
  uint64_t lcn = 0;
  for (int i = 7; i >= 0; --i)
    lcn = (lcn << 8) | sector[0x30 + i];
  return static_cast<std::streamoff>(lcn * bytesPerSector * sectorsPerCluster);
}

// An image that cannot be searched says so, with what to do, in the status
// bar, in its label's tip and in the debug log; unticked, the notice goes.
TEST_F(ScanTargetChooserWindowTest, AnImageThatCannotBeSearchedSaysWhyAndWhatToDo) {
  const std::string good = fRoot + "/good.img";
  if (RunShell("truncate -s 16M '" + good + "' && mkntfs -F -q -f '" + good +
               "' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "mkntfs missing (ntfs-3g)";
  struct TCase {
    const char* Name;
    std::function<std::string()> Make; // the image's path
    const char* Why;                   // in the notice
  };
  const std::vector<TCase> cases = {
      {"boot sector damaged",
       [&] {
         const std::string image = fRoot + "/noboot.img";
         fs::copy_file(good, image);
         Zero(image, 0, 512);
         return image;
       },
       "No NTFS volume found"},
      {"$MFT damaged",
       [&] {
         const std::string image = fRoot + "/nomft.img";
         fs::copy_file(good, image);
         Zero(image, MftOffset(image), 64 * 1024);
         return image;
       },
       "cannot be searched"},
      {"garbage",
       [&] {
         const std::string image = fRoot + "/garbage.img";
         std::ofstream(image) << std::string(4096, 'x');
         return image;
       },
       "No NTFS volume found"},
      {"no such image", [&] { return fRoot + "/gone.img"; }, "Unable to open virtual disk."},
      {"differencing image without its parent",
       [&] {
         test::TVhdxImageSpec spec;
         spec.Disk.assign(4 << 20, 0);
         spec.Held.assign(spec.Disk.size() / 512, false);
         spec.RelativePath = "gone-parent.vhdx";
         const std::string image = fRoot + "/orphan.vhdx";
         test::WriteWholeFile(image, test::WriteVhdx(spec));
         return image;
       },
       "gone-parent.vhdx of the differencing image is missing"},
      {"a folder",
       [&] {
         const std::string image = fRoot + "/folder.img";
         fs::create_directory(image);
         return image;
       },
       "Unable to open virtual disk."},
  };
  auto recorder = std::make_shared<TDebugLogRecorder>();
  std::shared_ptr<IMessageSink> previous = GetMessageSink();
  SetMessageSink(recorder);
  MakeWindow();
  TDriveListPresenter& locations = *fWindow->DriveListPresenter();
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const std::string image = test.Make();
    const std::string location = "vdisk:" + image;
    Browser()->Services.ChooseDiskImage = [&](QWidget*) { return image; };
    Browser()->Execute = [&](TScanTargetPopup& pPopup) {
      pPopup.show();
      pPopup.ShowPage(P::stpDirectory);
      if (QPushButton* button = pPopup.DiskImageButton())
        button->click();
      pPopup.ScanNowButton()->click();
      return pPopup.result();
    };
    ClickAdd();
    auto notice = [&] {
      return fWindow->StatusBar()->PanelText(TVellBaseSearchStatusPresenter::kStatusTextPanel);
    };
    EXPECT_TRUE(DriveUntil([&] { return notice().find(test.Why) != std::string::npos; }))
        << "status: " << notice();
    EXPECT_NE(notice().find(image), std::string::npos) << notice();
    EXPECT_NE(notice().find("read rights"), std::string::npos) << notice();
    EXPECT_EQ(notice().find(".."), std::string::npos) << notice();
    TPathLabelEx* label = locations.Panel().LabelOf(location);
    ASSERT_NE(label, nullptr);
    EXPECT_NE(label->toolTip().toStdString().find(test.Why), std::string::npos)
        << label->toolTip().toStdString();
    const std::vector<std::string> lines = recorder->Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& pLine) {
      return pLine.find(location) != std::string::npos && pLine.find(test.Why) != std::string::npos;
    })) << "a debug log line names the location and the reason";
    // Removed, the notice and the tip go.
    locations.Panel().DeletePathFromPanel(location);
    QCoreApplication::processEvents();
    EXPECT_EQ(notice().find(image), std::string::npos) << notice();
    EXPECT_FALSE(Searched(location));
    label = locations.Panel().LabelOf(location);
    if (label)
      EXPECT_EQ(label->toolTip().toStdString().find(test.Why), std::string::npos);
  }
  SetMessageSink(previous);
}

TEST_F(ScanTargetChooserWindowTest, PagesOfSourcesNotBuiltHereSaySoAndAddNothing) {
  MakeWindow();
  const std::vector<std::string> before = fWindow->DriveListPresenter()->GetSearchPaths();
  std::vector<std::string> built;
  THierarchicalEnumeratorFactory::GetKnownEnumeratorsProtocols(built);
  int notices = 0;
  Browser()->Execute = [&](TScanTargetPopup& pPopup) {
    pPopup.show();
    for (const TScanTargetPageInfo& info : ScanTargetPages()) {
      if (info.Protocol.empty())
        continue;
      SCOPED_TRACE(std::string(info.Caption));
      // A page whose source is built in has a window test of its own below.
      if (std::find(built.begin(), built.end(), info.Protocol) != built.end()) {
        EXPECT_TRUE(pPopup.NavigationEntry(info.Page)->isVisible());
        EXPECT_EQ(pPopup.NotBuiltNotice(info.Page), nullptr);
        continue;
      }
      // Not offered (Outlook among them: there is no MAPI here).
      EXPECT_FALSE(pPopup.NavigationEntry(info.Page)->isVisible());
      pPopup.ShowPage(info.Page);
      if (QLabel* notice = pPopup.NotBuiltNotice(info.Page)) {
        ++notices;
        EXPECT_TRUE(notice->isVisible());
      }
      EXPECT_FALSE(pPopup.ScanNowButton()->isEnabled());
      QTest::keyClick(&pPopup, Qt::Key_Return);
      EXPECT_TRUE(pPopup.isVisible()) << "Enter accepts nothing";
    }
    pPopup.reject();
    return pPopup.result();
  };
  ClickAdd();
  int builtPages = 0;
  for (const TScanTargetPageInfo& info : ScanTargetPages())
    if (!info.Protocol.empty() && std::find(built.begin(), built.end(), info.Protocol) != built.end())
      ++builtPages;
  // Of the six remote pages, all but Outlook's have their source built in.
  EXPECT_EQ(builtPages, 5);
  EXPECT_EQ(notices, 6 - builtPages);
  QCoreApplication::processEvents();
  EXPECT_EQ(fWindow->DriveListPresenter()->GetSearchPaths(), before);
}

TEST_F(ScanTargetChooserWindowTest, CredentialsOfAChosenTargetReachNeitherSettingsNorLog) {
  auto recorder = std::make_shared<TDebugLogRecorder>();
  std::shared_ptr<IMessageSink> previous = GetMessageSink();
  SetMessageSink(recorder);
  // An SSH source as if it were built in, so that its page takes input.
  Browser()->Services.SupportedProtocols = [] {
    std::vector<std::string> protocols;
    THierarchicalEnumeratorFactory::GetKnownEnumeratorsProtocols(protocols);
    protocols.push_back("ssh:");
    return protocols;
  };
  MakeWindow();
  ChooseOnPage({.Page = P::stpSSH,
                .Texts = {"files.example.com", "/srv", "me", "s3cret-Pa55"},
                .LastHidesItsText = true,
                .Save = true});
  const std::string location = "ssh://files.example.com/srv";
  EXPECT_TRUE(DriveUntil([&] {
    return fWindow->DriveListPresenter()->Panel().DriveList().Find(location) != nullptr;
  }));
  // No server accepted them (the host does not exist): tried for this run,
  // never saved.
  EXPECT_EQ(Kept()->Count(), 0u);
  TURL tried = TURL::Create("ssh://me@files.example.com/srv");
  ASSERT_TRUE(Credentials()->TryGetPasswordAndUser(tried));
  EXPECT_EQ(tried.Password, "s3cret-Pa55");
  EXPECT_EQ(fOptions->GetLastSelectedPath(), location);
  fWindow->Dispose(); // saves the locations
  const std::string stored = StoredSettings();
  EXPECT_NE(stored.find("files.example.com"), std::string::npos) << "the location is stored";
  EXPECT_EQ(stored.find("s3cret-Pa55"), std::string::npos);
  for (const std::string& line : recorder->Lines())
    EXPECT_EQ(line.find("s3cret-Pa55"), std::string::npos) << line;
  SetMessageSink(previous);
  EXPECT_TRUE(fNotices.empty());
}

TEST_F(ScanTargetChooserWindowTest, ATypedURLWithAPasswordIsListedWithoutIt) {
  TCredentialStore::SetInstance(Credentials());
  MakeWindow();
  TDriveListPresenter& locations = *fWindow->DriveListPresenter();
  locations.AddTypedPath("ssh://me:typed-Pa55@files.example.com/srv");
  locations.AddTypedPath("https://you@dav.example.com/files");
  TVellDriveList& list = locations.Panel().DriveList();
  EXPECT_NE(list.Find("ssh://files.example.com/srv"), nullptr);
  EXPECT_NE(list.Find("https://you@dav.example.com/files"), nullptr) << "no password: as typed";
  EXPECT_EQ(Credentials()->ThisRun().LookupSecret({"ssh", "files.example.com", "me"}),
            "typed-Pa55");
  EXPECT_EQ(Kept()->Count(), 0u) << "typed credentials are not saved";
  fWindow->Dispose();
  const std::string stored = StoredSettings();
  EXPECT_EQ(stored.find("typed-Pa55"), std::string::npos);
  TCredentialStore::SetInstance(nullptr);
}


// --- Azure Blob Storage, against Azurite started once for these tests ----------------

class AzureChooserWindowTest
    : public TServerChooserWindowTest<test::TAzuriteSuiteTest<ScanTargetChooserWindowTest>,
                                      TAzureRemoteStorageService> {
protected:
  AzureChooserWindowTest()
      : TServerChooserWindowTest("azurite-blob is not installed (scripts/install-deps installs it)") {}

  /// Puts a blob into the container with curl (not through the program).
  void PutBlob(const std::string& pContainer, const std::string& pName) {
    const std::string local = fRoot + "/upload.txt";
    std::ofstream(local) << "content of " << pName;
    std::string body;
    ASSERT_EQ(sServer->Curl("PUT", "/" + pContainer + "/" + detail::AzureEncodePath(pName), "",
                            body, local),
              201)
        << body;
  }

};

TEST_F(AzureChooserWindowTest, AContainerChosenOnTheAzurePageIsSearched) {
  const std::string container = "reports";
  std::string body;
  ASSERT_EQ(sServer->Curl("PUT", "/" + container, "restype=container", body), 201) << body;
  for (const char* name : {"report a.txt", "dir/report b.txt", "dir/sub/other.txt",
                           "Report-c.log", "x.txt", "ü/Reportß.txt"})
    PutBlob(container, name);
  MakeWindow();
  const std::string key = test::cAzuriteKey;
  ChooseOnPage({.Page = P::stpAzure, .Texts = {container, "", test::cAzuriteAccount, key}, .Save = true});
  const std::string location = std::string("azureblob://") + test::cAzuriteAccount + "@" + container;
  ASSERT_TRUE(DriveUntil([&] { return Searched(location); }))
      << fmt::format("{}", fmt::join(fWindow->DriveListPresenter()->GetSearchPaths(), "|"));
  // What the emulator holds, filtered as the query asks (names containing
  // "report", letter case ignored).
  const std::set<std::string> expected = NamesHolding(location, sServer->ListNames(container), "report");
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(TypeAndList("report", expected.size()), expected);
  // The result list's rename goes through the container's operations.
  std::shared_ptr<IHierarchicalRoot> root = TMftRoots::Instance()->FindRoot(location);
  ASSERT_NE(root, nullptr);
  ASSERT_NO_FATAL_FAILURE(RenameThroughTheRoot(root, location + "/x.txt", "y.txt"));
  const std::vector<std::string> after = sServer->ListNames(container);
  EXPECT_EQ(std::count(after.begin(), after.end(), "x.txt"), 0);
  EXPECT_EQ(std::count(after.begin(), after.end(), "y.txt"), 1);
  // What a preview or a content search reads of an item.
  EXPECT_EQ(ReadThroughTheRoot(root, location + "/y.txt"), "content of x.txt");
  // The key passed its test, so it is kept; the settings hold the account
  // and the container, never the key.
  EXPECT_EQ(Kept()->LookupSecret({"azureblob", container, test::cAzuriteAccount}), key);
  fWindow->Dispose(); // saves the locations
  const std::string stored = StoredSettings();
  EXPECT_NE(stored.find(location), std::string::npos) << "the location is stored";
  EXPECT_EQ(stored.find(key), std::string::npos);
  EXPECT_EQ(stored.find(key.substr(0, 20)), std::string::npos);
}

TEST_F(AzureChooserWindowTest, AWrongKeyIsNeverKept) {
  const std::string container = "locked";
  std::string body;
  ASSERT_EQ(sServer->Curl("PUT", "/" + container, "restype=container", body), 201) << body;
  PutBlob(container, "report.txt");
  MakeWindow();
  const std::string wrong = "d3Jvbmcga2V5IG9mIHRoZSBhY2NvdW50";
  ChooseOnPage({.Page = P::stpAzure, .Texts = {container, "", test::cAzuriteAccount, wrong}, .Save = true});
  auto service = TAzureRemoteStorageService::ForLocation(
      std::string("azureblob://") + test::cAzuriteAccount + "@" + container);
  // The fill signs in and is refused: the location is not available, and
  // says why.
  ASSERT_NO_FATAL_FAILURE(ExpectNotAvailable(std::string("azureblob://") + test::cAzuriteAccount + "@" + container,
                                             "provided credentials"));
  EXPECT_EQ(Kept()->Count(), 0u) << "a refused key is not saved";
  (void)service;
}

TEST_F(AzureChooserWindowTest, AnEndpointThatDoesNotAnswerIsUnreachableNotAWrongKey) {
  // Nothing listens on the port: the blob service cannot be reached.
  const int closed = test::FreeLoopbackPort();
  const std::string previous = GetAzureBlobEndpoint();
  SetAzureBlobEndpoint("http://127.0.0.1:" + std::to_string(closed) + "/{account}");
  MakeWindow();
  ChooseOnPage({.Page = P::stpAzure, .Texts = {"offline", "", test::cAzuriteAccount, test::cAzuriteKey}, .Save = true});
  const std::string location = std::string("azureblob://") + test::cAzuriteAccount + "@offline";
  auto status = [&] {
    return fWindow->StatusBar()->PanelText(TVellBaseSearchStatusPresenter::kStatusTextPanel);
  };
  EXPECT_TRUE(DriveUntil([&] { return status().find("cannot be reached") != std::string::npos; }))
      << status();
  EXPECT_EQ(status().find("access key"), std::string::npos) << status();
  EXPECT_EQ(Kept()->Count(), 0u) << "an untested key is not saved";
  SetAzureBlobEndpoint(previous);
}

// --- WebDAV, against lighttpd started once for these tests ----------------------------

class WebDavChooserWindowTest
    : public TServerChooserWindowTest<test::TSuiteServerTest<test::TWebDavServer, ScanTargetChooserWindowTest>,
                                      TWebDavRemoteStorageService> {
protected:
  WebDavChooserWindowTest()
      : TServerChooserWindowTest(
            "lighttpd with mod_webdav is not installed (scripts/install-deps installs it)") {}

  /// Puts a file into the folder the server serves (not through the program).
  static void PutFile(const fs::path& pPath, const std::string& pContent) {
    fs::create_directories(pPath.parent_path());
    std::ofstream(pPath, std::ios::binary) << pContent;
  }

  /// Fills the WebDAV page key by key and accepts it.
  void ChooseOnTheWebdavPage(const std::string& pPath, const std::string& pPassword) {
    ChooseOnPage({.Page = P::stpWebdav,
                  .Texts = {sServer->Origin(), pPath, test::cWebDavUser, pPassword},
                  .Typed = true,
                  .LastHidesItsText = true,
                  .Save = true});
  }
};

TEST_F(WebDavChooserWindowTest, AFolderChosenOnTheWebdavPageIsSearched) {
  const fs::path served = sServer->Root() / "secure" / "reports";
  for (const char* name : {"report a.txt", "dir/report b.txt", "dir/sub/other.txt", "Report 100%.log",
                           "x.txt", "ü ß/Reportß.txt"})
    PutFile(served / name, std::string("content of ") + name);
  MakeWindow();
  ChooseOnTheWebdavPage("/secure/reports", test::cWebDavPassword);
  const std::string location = sServer->Origin() + "/secure/reports";
  ASSERT_TRUE(DriveUntil([&] { return Searched(location); }))
      << fmt::format("{}", fmt::join(fWindow->DriveListPresenter()->GetSearchPaths(), "|"));
  // What the server's folder holds, filtered as the query asks (names
  // containing "report", letter case ignored).
  std::vector<std::string> held;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(served))
    held.push_back(fs::relative(entry.path(), served).string());
  const std::set<std::string> expected = NamesHolding(location, held, "report");
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(TypeAndList("report", expected.size()), expected);

  std::shared_ptr<IHierarchicalRoot> root = TMftRoots::Instance()->FindRoot(location);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetFormattedString(MetaDataColumn(TViewType::vt_ProtocolPrefix)), "webdav:");
  // What a preview or a content search reads of an item.
  auto source = std::dynamic_pointer_cast<IRootContentSource>(root);
  ASSERT_NE(source, nullptr);
  std::unique_ptr<IPositionalReader> content =
      source->OpenRootItemContent(location + "/Report 100%.log");
  ASSERT_NE(content, nullptr);
  char buffer[64] = {};
  TLastError error;
  const int64_t read = content->ReadAt(0, buffer, sizeof buffer, error);
  EXPECT_EQ(std::string(buffer, std::max<int64_t>(read, 0)), "content of Report 100%.log");
  // The result list's rename goes through the server's operations.
  ASSERT_NO_FATAL_FAILURE(RenameThroughTheRoot(root, location + "/x.txt", "y z.txt"));
  EXPECT_FALSE(fs::exists(served / "x.txt"));
  std::ifstream renamed(served / "y z.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(renamed), {}), "content of x.txt");
  // The password the server accepted is in the secret service; the
  // settings hold the location without it.
  EXPECT_EQ(Kept()->LookupSecret({"http", "127.0.0.1", test::cWebDavUser,
                                   static_cast<uint32_t>(sServer->Port())}),
            test::cWebDavPassword);
  fWindow->Dispose(); // saves the locations
  const std::string stored = StoredSettings();
  EXPECT_NE(stored.find(location), std::string::npos) << "the location is stored";
  EXPECT_EQ(stored.find(test::cWebDavPassword), std::string::npos);
}

TEST_F(WebDavChooserWindowTest, ARefusedPasswordListsNothingAndIsNeverKept) {
  PutFile(sServer->Root() / "secure" / "closed" / "secret.txt", "x");
  MakeWindow();
  ChooseOnTheWebdavPage("/secure/closed", "not the password");
  const std::string location = sServer->Origin() + "/secure/closed";
  ASSERT_TRUE(DriveUntil([&] { return Searched(location); }));
  ASSERT_NO_FATAL_FAILURE(ExpectNotAvailable(location, "refused the user name or password"));
  EXPECT_EQ(TypeAndList("secret", 0), std::set<std::string>{});
  EXPECT_EQ(Kept()->Count(), 0u);
}

// --- Amazon S3, against s3rver started once for these tests ----------------------------

class S3ChooserWindowTest
    : public TServerChooserWindowTest<test::TSuiteServerTest<test::TS3rverServer, ScanTargetChooserWindowTest>,
                                      TS3RemoteStorageService> {
protected:
  S3ChooserWindowTest()
      : TServerChooserWindowTest(
            "s3rver or python3-botocore is missing (scripts/install-deps installs them)") {}

  static void SetUpTestSuite() {
    TSuiteServerTest::SetUpTestSuite();
    if (sServer && sStartError.empty())
      SetS3Connection(TS3Connection{sServer->Endpoint(), "us-east-1"});
  }
  static void TearDownTestSuite() {
    SetS3Connection(std::nullopt);
    TSuiteServerTest::TearDownTestSuite();
  }
  /// Fills the S3 page and starts the scan.
  void ChooseBucket(const std::string& pBucket, const std::string& pAccessKey,
                    const std::string& pSecretKey) {
    ChooseOnPage({.Page = P::stpS3,
                  .Texts = {pBucket, "", pAccessKey, pSecretKey},
                  .LastHidesItsText = true,
                  .Save = true});
  }
};

TEST_F(S3ChooserWindowTest, ABucketChosenOnTheS3PageIsSearched) {
  const std::string bucket = "reports-" + std::to_string(::getpid());
  ASSERT_TRUE(sServer->MakeBucket(bucket)) << sServer->ClientError();
  for (const char* name : {"report a.txt", "dir/report b+c.txt", "dir/sub/other.txt",
                           "Report-c.log", "x.txt", "\xC3\xBC/Report\xC3\x9F 100%.txt"})
    ASSERT_TRUE(sServer->Put(bucket, name, std::string("content of ") + name)) << sServer->ClientError();
  MakeWindow();
  ChooseBucket(bucket, test::cS3rverAccessKey, test::cS3rverSecretKey);
  const std::string location = "s3://" + bucket;
  ASSERT_TRUE(DriveUntil([&] { return Searched(location); }))
      << fmt::format("{}", fmt::join(fWindow->DriveListPresenter()->GetSearchPaths(), "|"));
  // What the server holds as botocore lists it, filtered as the query asks
  // (names containing "report", letter case ignored).
  const std::set<std::string> expected = NamesHolding(location, sServer->Keys(bucket), "report");
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(TypeAndList("report", expected.size()), expected);
  // The result list's rename goes through the bucket's operations.
  std::shared_ptr<IHierarchicalRoot> root = TMftRoots::Instance()->FindRoot(location);
  ASSERT_NE(root, nullptr);
  ASSERT_NO_FATAL_FAILURE(RenameThroughTheRoot(root, location + "/x.txt", "y.txt"));
  const std::vector<std::string> after = sServer->Keys(bucket);
  EXPECT_EQ(std::count(after.begin(), after.end(), "x.txt"), 0);
  EXPECT_EQ(std::count(after.begin(), after.end(), "y.txt"), 1);
  // What a preview or a content search reads of an item.
  EXPECT_EQ(ReadThroughTheRoot(root, location + "/y.txt"), "content of x.txt");
  // The keys passed their test, so they are kept; the settings hold the
  // bucket, never the keys.
  EXPECT_EQ(Kept()->LookupSecret({"s3", bucket, test::cS3rverAccessKey}), test::cS3rverSecretKey);
  fWindow->Dispose(); // saves the locations
  const std::string stored = StoredSettings();
  EXPECT_NE(stored.find(location), std::string::npos) << "the location is stored";
  EXPECT_EQ(stored.find(std::string(test::cS3rverAccessKey) + ":"), std::string::npos);
}

TEST_F(S3ChooserWindowTest, RefusedKeysAreNeverKept) {
  const std::string bucket = "locked-" + std::to_string(::getpid());
  ASSERT_TRUE(sServer->MakeBucket(bucket)) << sServer->ClientError();
  MakeWindow();
  ChooseBucket(bucket, "NOSUCHACCESSKEY", "wrong-secret-key");
  // The server answers 403: the location is not available, and says why.
  ASSERT_NO_FATAL_FAILURE(ExpectNotAvailable("s3://" + bucket, "provided credentials"));
  EXPECT_EQ(Kept()->Count(), 0u) << "refused keys are not saved";
}

TEST_F(ScanTargetChooserWindowTest, ASharePointLibraryChosenOnItsPageIsAddedAsALocation) {
  logtest::TTempFolder folder;
  std::string cert, key;
  TSharePointDouble site;
  const std::string skip = StartDoubles(folder, cert, key, {{"site", &site}});
  if (!skip.empty())
    GTEST_SKIP() << skip;
  TSharePointConnection connection = TSharePointConnection::Defaults();
  connection.Transport = [cert] { return CreateCurlSharePointTransport(cert); };
  connection.ProbeTransport = [cert] { return CreateCurlSharePointTransport(cert, 1u << 20, 5000); };
  connection.Secrets = [] { return std::make_shared<TMemorySecretStore>(); };
  TSharePointConnection::SetCurrent(connection);
  MakeWindow();
  const std::string server = "127.0.0.1:" + std::to_string(site.Port());
  Browser()->Execute = [&](TScanTargetPopup& pPopup) {
    pPopup.show();
    pPopup.ShowPage(P::stpSharepoint);
    EXPECT_EQ(pPopup.NotBuiltNotice(P::stpSharepoint), nullptr);
    std::vector<QLineEdit*> edits = pPopup.PageEdits(P::stpSharepoint);
    EXPECT_GE(edits.size(), 2u);
    if (edits.size() >= 2) {
      edits[0]->setText(QString::fromStdString(server));
      edits[1]->setText(QStringLiteral("/sites/team/Docs"));
    }
    pPopup.ScanNowButton()->click();
    return pPopup.result();
  };
  ClickAdd();
  const std::string location = "https://" + server + "/sites/team/Docs";
  EXPECT_TRUE(DriveUntil([&] {
    return fWindow->DriveListPresenter()->Panel().DriveList().Find(location) != nullptr;
  })) << "locations: " << fWindow->DriveListPresenter()->GetSearchPaths().size();
  EXPECT_TRUE(Searched(location));
  // A search over it makes its root: the library answers the factory's
  // anonymous probe. A report of what the location could not answer (a
  // modal dialog, when the search ends with it) is closed; the window stays
  // usable.
  QTimer closer;
  closer.setInterval(5);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
      return;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
  });
  closer.start();
  QWidget* edit = fWindow->SearchComboBox()->EditField();
  edit->setFocus();
  QTest::keyClicks(edit, "alpha");
  const auto probed = [&] {
    for (const nlohmann::json& request : site.Requests())
      if (request["path"] == "/_api/Web/" && !request["authorization"].get<bool>())
        return true;
    return false;
  };
  EXPECT_TRUE(DriveUntil([&] { return probed() && fSearch->GetStartCount() > 0 && fSearch->IsSettled(); }));
  closer.stop();
  EXPECT_TRUE(edit->isEnabled());
  EXPECT_TRUE(fWindow->isVisible());
  TSharePointConnection::SetCurrent(TSharePointConnection::Defaults());
}

/// A connection under which the double stands for a cloud tenant with
/// Graph: both sign-ins (the library's and Graph's) find a refresh token the
/// double accepts.
/// The waits of a throttled request are added to pWaitedMs at once (the
/// test never waits them).
TSharePointConnection SearchableSharePointConnection(const TSharePointDouble& pSite, const std::string& pCert,
                                                     std::shared_ptr<std::atomic<int64_t>> pWaitedMs) {
  TSharePointConnection connection = TSharePointConnection::Defaults();
  connection.Clock = [pWaitedMs] {
    TSharePointClock clock = TSharePointClock::System();
    clock.Wait = [pWaitedMs](std::chrono::milliseconds pWait) {
      *pWaitedMs += pWait.count();
      return true;
    };
    return clock;
  };
  connection.Transport = [pCert] { return CreateCurlSharePointTransport(pCert); };
  connection.ProbeTransport = [pCert] { return CreateCurlSharePointTransport(pCert, 1u << 20, 5000); };
  connection.ExtraCloudHosts = {"127.0.0.1"};
  connection.GraphUrl = pSite.Url("");
  connection.TokenUrl = pSite.Url("/oauth/token");
  connection.AuthorizeUrl = pSite.Url("/oauth/authorize");
  connection.ClientId = "client";
  auto secrets = std::make_shared<TMemorySecretStore>();
  secrets->StoreSecret({"oauth", "127.0.0.1", "client"}, "test", "rt1");
  secrets->StoreSecret({"oauth", "127.0.0.1 graph", "client"}, "test", "rt1");
  connection.Secrets = [secrets] { return secrets; };
  return connection;
}

class SharePointLibrarySearchTest : public ScanTargetChooserWindowTest {
protected:
  void TearDown() override {
    fReportCloser.reset();
    TSharePointConnection::SetCurrent(TSharePointConnection::Defaults());
    ScanTargetChooserWindowTest::TearDown();
  }

  /// A modal report of the window, whenever it comes while the test runs, is
  /// read into fReports and closed: one that came after the wait for it had
  /// begun would otherwise hold the test until its time limit.
  void CloseReportsWhileTheTestRuns() {
    if (fReportCloser)
      return;
    fReportCloser = std::make_unique<QTimer>();
    fReportCloser->setInterval(5);
    QObject::connect(fReportCloser.get(), &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      // Only the window's reports (task dialogs): the prompts a test answers
      // itself (a new name) are left to it.
      if (fTestAnswersReports || !modal || !modal->isVisible() ||
          !modal->inherits("norvane::detail::TTaskDialogForm"))
        return;
      std::string text = modal->windowTitle().toStdString();
      for (QLabel* label : modal->findChildren<QLabel*>())
        text += "\n" + label->text().toStdString();
      fReports.push_back(text);
      Shot(modal, "report");
      if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    });
    fReportCloser->start();
  }

  /// What the window's status bar says could not be searched, and the
  /// errors of the list its link opens; empty while it says nothing.
  std::vector<std::string> ShownErrors() {
    std::vector<std::string> shown;
    const std::string line =
        fWindow->StatusBar()->PanelText(TVellBaseSearchStatusPresenter::kErrorsPanel);
    if (line.empty())
      return shown;
    shown.push_back(line);
    for (const std::shared_ptr<IHierarchicalObject>& error :
         fSearch->AsSearch()->GetErrorList()->ToArray())
      shown.push_back(error->GetFullPath() + ": " +
                      error->GetFormattedString(MetaDataColumn(TViewType::vt_Error)));
    return shown;
  }

  /// Adds pLibrary of the double through the chooser's SharePoint page and
  /// answers its address in the location list.
  std::string ChooseLibrary(const std::string& pLibrary) {
    TSharePointConnection::SetCurrent(SearchableSharePointConnection(fSite, fCert, fWaitedMs));
    MakeWindow();
    CloseReportsWhileTheTestRuns();
    // A selected row of a library would be previewed as its web page; the
    // browser engine does not start in this test program.
    fWindow->PreviewPane()->hide();
    fWindow->resize(1200, 700);
    const std::string server = "127.0.0.1:" + std::to_string(fSite.Port());
    Browser()->Execute = [&](TScanTargetPopup& pPopup) {
      pPopup.show();
      pPopup.ShowPage(P::stpSharepoint);
      std::vector<QLineEdit*> edits = pPopup.PageEdits(P::stpSharepoint);
      EXPECT_GE(edits.size(), 2u);
      if (edits.size() >= 2) {
        edits[0]->setText(QString::fromStdString(server));
        edits[1]->setText(QString::fromStdString(pLibrary));
      }
      pPopup.ScanNowButton()->click();
      return pPopup.result();
    };
    ClickAdd();
    const std::string location = "https://" + server + pLibrary;
    EXPECT_TRUE(DriveUntil([&] { return Searched(location); }));
    return location;
  }

  /// Types pQuery and waits until the search settled (modal reports are
  /// read into fReports and closed meanwhile).
  void TypeAndSettle(const char* pQuery) {
    CloseReportsWhileTheTestRuns();
    QWidget* edit = fWindow->SearchComboBox()->EditField();
    edit->setFocus();
    QTest::keyClicks(edit, pQuery);
    // Settled with the whole text: a search of the first letters typed may
    // settle before the one of the whole text starts.
    const auto ofTheText = [&] {
      std::shared_ptr<IMftSearchOptions> options = fSearch->GetSearchOptions();
      std::shared_ptr<IExpression> expression = options ? options->GetSearchExpression() : nullptr;
      return expression && expression->ToRemoteQuery().find(pQuery) != std::string::npos;
    };
    EXPECT_TRUE(DriveUntil([&] {
      return fSearch->GetStartCount() > 0 && fSearch->IsSettled() && ofTheText() &&
             fSearch->GetSearchState() == TSearchState::ssFinished;
    })) << fSearch->GetStartCount() << " starts, state " << static_cast<int>(fSearch->GetSearchState());
  }

  std::set<std::string> Found() {
    std::set<std::string> found;
    for (const auto& item : fSearch->GetMainResultList()->ToArray())
      if (item)
        found.insert(item->GetFullPath());
    return found;
  }

  /// With NORVANE_TEST_SHOTS naming a folder, a picture of pWidget as
  /// <test>-<pName>.png there, for a person who checks the look.
  void Shot(QWidget* pWidget, const std::string& pName) {
    const char* folder = std::getenv("NORVANE_TEST_SHOTS");
    if (!folder || !pWidget)
      return;
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    pWidget->grab().save(QString::fromStdString(std::string(folder) + "/" + test + "-" + pName + ".png"));
  }

  /// Puts pQuery into the search field and presses Enter: a search of its own.
  void TypeAnew(const char* pQuery) {
    const auto started = fSearch->GetStartCount();
    fWindow->SearchComboBox()->SetEditFocus();
    fWindow->SearchComboBox()->SetText(pQuery);
    QTest::keyClick(fWindow->SearchComboBox()->EditField(), Qt::Key_Return);
    EXPECT_TRUE(DriveUntil([&] { return fSearch->GetStartCount() > started && fSearch->IsSettled(); }));
  }

  /// What the double answers to GET pPath (its test interface), read with curl.
  std::string AskDouble(const std::string& pPath) {
    std::string output;
    const std::string command = "curl -s --cacert '" + fCert + "' '" + fSite.Url(pPath) + "'";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
      ::pclose(pipe);
    }
    return output;
  }

  /// The double's team library: name -> content.
  std::map<std::string, std::string> Library() {
    std::map<std::string, std::string> files;
    const nlohmann::json listing = nlohmann::json::parse(AskDouble("/_test/library"), nullptr, false);
    if (listing.is_object())
      for (const auto& [name, entry] : listing.items())
        files[name] = entry["content"].get<std::string>();
    return files;
  }

  /// The requests of the double whose path holds pPart (and, unless empty,
  /// whose X-HTTP-Method is pOverride and whose body holds pInBody).
  size_t Sent(const std::string& pPart, const std::string& pOverride = {}, const std::string& pInBody = {}) {
    size_t count = 0;
    for (const nlohmann::json& request : fSite.Requests())
      if (request["path"].get<std::string>().find(pPart) != std::string::npos &&
          (pOverride.empty() || request["override"] == pOverride) &&
          request["body"].get<std::string>().find(pInBody) != std::string::npos)
        ++count;
    return count;
  }

  /// The query texts and first hits of the double's Graph searches, one a line.
  std::string GraphQueries() {
    std::string text;
    for (const nlohmann::json& request : fSite.Requests())
      if (request["path"] == "/v1.0/search/query") {
        const nlohmann::json body = nlohmann::json::parse(request["body"].get<std::string>(), nullptr, false);
        if (body.is_object())
          text += "\n" + body["requests"][0]["query"]["querystring"].get<std::string>() + " from " +
                  body["requests"][0]["from"].dump();
      }
    return text;
  }

  /// F2 on the row of pPath, pName typed into the name edited in place and
  /// Enter; pThen (unless empty) takes the next window that opens after it.
  void RenameRow(const std::string& pPath, const std::string& pName,
                 std::function<void(QWidget*)> pThen = {}) {
    Select({pPath});
    QTest::keyClick(&Tree(), Qt::Key_F2);
    auto* edit = qobject_cast<QLineEdit*>(Tree().NodeEditor());
    ASSERT_NE(edit, nullptr) << "F2 edits no name";
    edit->setText(QString::fromStdString(pName));
    if (pThen)
      test::WhenModalShows(pThen);
    QTest::keyClick(edit, Qt::Key_Return);
  }

  /// The shown text of pPath's row in the column of pColumn.
  std::string CellText(const std::string& pPath, TViewType pColumn) {
    const TColumnIndex column = fWindow->ResultListPresenter()->IndexOfColumn(MetaDataColumn(pColumn));
    TVirtualNode* node = RowOf(pPath);
    if (column == NoColumn || !node)
      return "(not shown)";
    return Tree().Text(node, column);
  }

  logtest::TTempFolder fDoubleFolder;
  TSharePointDouble fSite;
  std::string fCert, fKey;
  std::vector<std::string> fReports;
  std::unique_ptr<QTimer> fReportCloser;
  /// The test answers the window's reports itself (WhenModalShows).
  bool fTestAnswersReports = false;
  std::shared_ptr<std::atomic<int64_t>> fWaitedMs = std::make_shared<std::atomic<int64_t>>(0);
};

TEST_F(SharePointLibrarySearchTest, TypingAQueryListsTheLibrarysMatchingFiles) {
  const std::string skip = StartDoubles(fDoubleFolder, fCert, fKey, {{"site", &fSite}});
  if (!skip.empty())
    GTEST_SKIP() << skip;
  const std::string library = ChooseLibrary("/sites/team/Docs");
  TypeAndSettle("alpha");
  // The double's files whose names hold "alpha", nothing of another site.
  const std::set<std::string> expected = {library + "/alpha.txt", library + "/alpha notes.md"};
  EXPECT_EQ(Found(), expected);
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths(true) == expected; })) << ListedPaths(true).size() << " rows";
  EXPECT_TRUE(fReports.empty()) << fReports.front();
  // Each row shows the library as its folder.
  EXPECT_EQ(CellText(library + "/alpha notes.md", TViewType::vt_DisplayPathWithoutName), library);
  bool searched = false;
  for (const nlohmann::json& request : fSite.Requests())
    searched = searched || request["path"] == "/v1.0/search/query";
  EXPECT_TRUE(searched) << "the library was searched through Graph";
}

TEST_F(SharePointLibrarySearchTest, ALibraryWhoseSearchFailsReportsTheErrorInTheWindow) {
  const std::string skip = StartDoubles(fDoubleFolder, fCert, fKey, {{"site", &fSite}});
  if (!skip.empty())
    GTEST_SKIP() << skip;
  ChooseLibrary("/sites/broken/Docs");
  TypeAndSettle("alpha");
  EXPECT_TRUE(Found().empty());
  // The status bar says so, without a box, and its list holds the error.
  ASSERT_TRUE(DriveUntil([&] { return ShownErrors().size() == 2; })) << "the failed search is shown";
  EXPECT_TRUE(fReports.empty()) << fReports.front();
  const std::vector<std::string> shown = ShownErrors();
  EXPECT_EQ(shown[0], "1 path could not be searched");
  // The double's answer (status 500) in the window's list of what could not be searched.
  EXPECT_NE(shown[1].find("Internal Server Error"), std::string::npos) << shown[1];
  // With the server's own message, not only the status.
  EXPECT_NE(shown[1].find("The search failed (double)."), std::string::npos) << shown[1];
  // The window stays usable.
  QWidget* edit = fWindow->SearchComboBox()->EditField();
  EXPECT_TRUE(edit->isEnabled());
  EXPECT_TRUE(fWindow->isVisible());
}


// A user's rename, copy and delete of found files of the library, through
// the window's own commands: F2 renames through the list item (MERGE) and,
// where the item refuses it, by moving the file (MoveTo); "File operations"
// copies a file out into a local folder; Delete sends it to the site's
// recycle bin. The double's library changes, and the list follows.
TEST_F(SharePointLibrarySearchTest, RenameCopyAndDeleteOfFoundFilesChangeTheLibraryAndTheListFollows) {
  const std::string skip = StartDoubles(fDoubleFolder, fCert, fKey, {{"site", &fSite}});
  if (!skip.empty())
    GTEST_SKIP() << skip;
  const std::string library = ChooseLibrary("/sites/team/Docs");
  fTestAnswersReports = true; // it answers the name-taken report and the delete question itself
  QApplication::setActiveWindow(fWindow.get());
  TypeAndSettle("alpha");
  ASSERT_TRUE(DriveUntil([&] {
    return ListedPaths(true) == std::set<std::string>{library + "/alpha.txt", library + "/alpha notes.md"};
  })) << ListedPaths(true).size() << " rows";
  const std::map<std::string, std::string> before = Library();
  ASSERT_EQ(before.count("alpha.txt"), 1u);

  RenameRow(library + "/alpha.txt", "alpha renamed.txt");
  EXPECT_TRUE(DriveUntil([&] {
    const auto files = Library();
    return files.count("alpha renamed.txt") == 1 && files.count("alpha.txt") == 0;
  })) << "the library holds the new name";
  EXPECT_EQ(Sent("/ListItemAllFields", "MERGE"), 1u);
  EXPECT_EQ(Sent("/MoveTo("), 0u);
  EXPECT_TRUE(DriveUntil([&] { return RowOf(library + "/alpha renamed.txt") != nullptr; }))
      << "the row shows the new name";
  EXPECT_EQ(RowOf(library + "/alpha.txt"), nullptr);

  RenameRow(library + "/alpha notes.md", "alpha moved.md");
  EXPECT_TRUE(DriveUntil([&] { return Library().count("alpha moved.md") == 1; }));
  EXPECT_EQ(Library().count("alpha notes.md"), 0u);
  EXPECT_EQ(Sent("/ListItemAllFields", "MERGE"), 2u) << "the MERGE was tried first";
  EXPECT_EQ(Sent("/MoveTo("), 1u);
  EXPECT_TRUE(DriveUntil([&] { return RowOf(library + "/alpha moved.md") != nullptr; }));
  EXPECT_TRUE(fReports.empty()) << fReports.front();
  Shot(fWindow.get(), "renamed");

  // A name the library refuses (taken) is told and changes nothing.
  std::string told;
  RenameRow(library + "/alpha moved.md", "beta.docx", [this, &told](QWidget* pDialog) {
    for (QLabel* label : pDialog->findChildren<QLabel*>())
      told += label->text().toStdString() + "\n";
    Shot(pDialog, "taken-name");
    if (auto* dialog = qobject_cast<QDialog*>(pDialog))
      dialog->reject();
  });
  EXPECT_TRUE(DriveUntil([&] { return told.find("already exists") != std::string::npos; })) << told;
  EXPECT_EQ(Library().count("alpha moved.md"), 1u);
  EXPECT_EQ(Library().at("beta.docx"), before.at("beta.docx"));

  // Copied out through the file-operation engine: the local file holds the
  // library's bytes.
  Select({library + "/alpha renamed.txt"});
  const std::string copied = fRoot + "/copied";
  const auto previousRun = fWindow->SearchBoxDialogs()->LastFileOperationRun();
  bool shown = false;
  test::WhenModalShows([&](QWidget* pModal) {
    auto* dialog = qobject_cast<TMoveToDialog*>(pModal);
    ASSERT_NE(dialog, nullptr) << pModal->metaObject()->className();
    shown = true;
    dialog->Frame()->CopyRadioButton()->click();
    dialog->Frame()->PreserveDirStructureCheckBox()->setChecked(false);
    dialog->Frame()->PathEdit()->SetPath(copied);
    dialog->OKButton()->click();
  });
  Run("MoveCheckedAction");
  const auto run = fWindow->SearchBoxDialogs()->LastFileOperationRun();
  ASSERT_TRUE(shown);
  ASSERT_TRUE(run && run != previousRun);
  ASSERT_TRUE(DriveUntil([&] { return run->IsFinished(); }));
  std::ifstream copy(copied + "/alpha renamed.txt", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, before.at("alpha.txt"));
  EXPECT_FALSE(content.empty());
  EXPECT_EQ(Library().count("alpha renamed.txt"), 1u) << "a copy leaves the source";

  // Delete: asked, then to the site's recycle bin; the row leaves the list.
  Select({library + "/alpha renamed.txt"});
  test::WhenModalShows([](QWidget* pDialog) {
    QAbstractButton* yes = test::FindButton(pDialog, QStringLiteral("Button6"));
    ASSERT_NE(yes, nullptr);
    yes->click();
  });
  Run("DeleteAction");
  EXPECT_TRUE(DriveUntil([&] { return Library().count("alpha renamed.txt") == 0 && RowOf(library + "/alpha renamed.txt") == nullptr; }));
  EXPECT_EQ(Sent("/recycle()"), 1u);
  EXPECT_EQ(Library().size(), before.size() - 1) << "nothing else went";
  EXPECT_NE(RowOf(library + "/alpha moved.md"), nullptr);
  // A new search lists what the library now holds.
  TypeAnew("alpha");
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths(true) == std::set<std::string>{library + "/alpha moved.md"}; }))
      << ListedPaths(true).size() << " rows";
}

// The library's times are UTC; the list shows them in the user's zone. The
// zone of this test: central European, whose summer time began at 01:00 UTC
// on 2024-03-31, so 01:30 UTC is 03:30 there (date(1) says so too).
TEST_F(SharePointLibrarySearchTest, TheLibrarysTimesAreShownInTheUsersZone) {
  const std::string skip = StartDoubles(fDoubleFolder, fCert, fKey, {{"site", &fSite}});
  if (!skip.empty())
    GTEST_SKIP() << skip;
  const char* previous = std::getenv("TZ");
  const std::optional<std::string> kept = previous ? std::optional<std::string>(previous) : std::nullopt;
  const char* zone = "CET-1CEST,M3.5.0,M10.5.0/3";
  ::setenv("TZ", zone, 1);
  ::tzset();
  struct TRestoreZone {
    std::optional<std::string> Kept;
    ~TRestoreZone() {
      if (Kept)
        ::setenv("TZ", Kept->c_str(), 1);
      else
        ::unsetenv("TZ");
      ::tzset();
    }
  } restore{kept};
  const std::string library = ChooseLibrary("/sites/team/Docs");
  TypeAndSettle("alpha");
  ASSERT_TRUE(DriveUntil([&] { return RowOf(library + "/alpha.txt") != nullptr; }));
  std::string local;
  if (FILE* pipe = ::popen(("TZ='" + std::string(zone) + "' date -d 2024-03-31T01:30:00Z +%H:%M").c_str(), "r")) {
    char buffer[64] = {};
    if (std::fgets(buffer, sizeof buffer, pipe))
      local = buffer;
    ::pclose(pipe);
  }
  while (!local.empty() && local.back() == '\n')
    local.pop_back();
  ASSERT_EQ(local, "03:30");
  const std::string shown = CellText(library + "/alpha.txt", TViewType::vt_LastChange);
  EXPECT_NE(shown.find(local), std::string::npos) << shown;
  EXPECT_EQ(shown.find("01:30"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2024"), std::string::npos) << shown;
  Shot(fWindow.get(), "times");
}

// A library that throttles the search (429 with Retry-After, waited on a
// clock of the test) and answers in three pages: every file is listed, no
// error, and the waits were those the server asked for.
TEST_F(SharePointLibrarySearchTest, AThrottlingLibraryOfManyPagesListsEveryFile) {
  const std::string skip = StartDoubles(fDoubleFolder, fCert, fKey, {{"site", &fSite}});
  if (!skip.empty())
    GTEST_SKIP() << skip;
  const std::string library = ChooseLibrary("/sites/big/Docs");
  AskDouble("/_test/throttle?path=/v1.0/search/query&count=2&retry=3");
  TypeAndSettle("item");
  std::set<std::string> expected;
  for (int i = 0; i < 1200; ++i)
    expected.insert(fmt::format("{}/item{:04}.txt", library, i));
  EXPECT_EQ(Found(), expected);
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths(true).size() == expected.size(); }))
      << ListedPaths(true).size() << " rows";
  EXPECT_TRUE(fReports.empty()) << fReports.front();
  Shot(fWindow.get(), "listed");
  // The three pages were asked for, after both throttled answers.
  for (const char* from : {"\"from\":0", "\"from\":500", "\"from\":1000"})
    EXPECT_GE(Sent("/v1.0/search/query", {}, from), 1u) << from;
  EXPECT_GE(Sent("/v1.0/search/query"), 5u) << "two throttled answers, then three pages";
  EXPECT_GE(fWaitedMs->load(), 6000) << "the Retry-After of both throttled answers was waited";
}

// A library whose search fails after two pages: the files listed so far
// stay, the user is told with the server's message, and the window goes on
// working: its list answers, the location is shown as skipped (greyed in
// the strip) until the user ticks it again, and then another search runs.
TEST_F(SharePointLibrarySearchTest, ALibraryFailingMidWalkKeepsWhatWasListedAndSaysWhy) {
  const std::string skip = StartDoubles(fDoubleFolder, fCert, fKey, {{"site", &fSite}});
  if (!skip.empty())
    GTEST_SKIP() << skip;
  const std::string library = ChooseLibrary("/sites/flaky/Docs");
  TypeAndSettle("item");
  EXPECT_EQ(Found().size(), 1000u) << "the two pages before the failure";
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths(true).size() == 1000u; })) << ListedPaths(true).size();
  ASSERT_TRUE(DriveUntil([&] { return ShownErrors().size() == 2; })) << "the failure is shown";
  EXPECT_TRUE(fReports.empty()) << fReports.front();
  EXPECT_NE(ShownErrors()[1].find("The search index is being rebuilt (double)."), std::string::npos)
      << ShownErrors()[1];
  // The list answers: a listed row is selected and its name shown.
  Select({library + "/item0999.txt"});
  EXPECT_TRUE(Tree().Selected(RowOf(library + "/item0999.txt")));
  EXPECT_EQ(CellText(library + "/item0999.txt", TViewType::vt_Name), "item0999.txt");
  // The location that failed is skipped from now on, and the strip shows it.
  TPathLabelEx* label = fWindow->DriveListPresenter()->Panel().LabelOf(library);
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(DriveUntil([&] { return label->CheckBox()->checkState() != Qt::Checked; }));
  Shot(fWindow.get(), "after-failure");
  // Ticked again by the user, it is searched again (within the first page).
  label->CheckBox()->click();
  EXPECT_TRUE(DriveUntil([&] { return label->CheckBox()->checkState() == Qt::Checked; }));
  TypeAnew("item000");
  std::set<std::string> first;
  for (int i = 0; i < 10; ++i)
    first.insert(fmt::format("{}/item{:04}.txt", library, i));
  EXPECT_TRUE(DriveUntil([&] { return ListedPaths(true) == first; }))
      << ListedPaths(true).size() << " rows; searched: " << GraphQueries();
  Shot(fWindow.get(), "searched-again");
  EXPECT_TRUE(fReports.empty()) << fReports.front();
  EXPECT_TRUE(DriveUntil([&] { return ShownErrors().empty(); }))
      << "the new search failed nowhere: " << ShownErrors()[0];
}

// --- SSH, against a real sshd started once for these tests ---------------------------

using SshChooserWindowTest = sshtest::TWithSshd<ScanTargetChooserWindowTest>;

TEST_F(SshChooserWindowTest, AFolderChosenOnTheSshPageIsSearchedAndItsFilesRead) {
  // A file the server's account may rename (its folder is open to all).
  nettest::WriteText(sServer->Data() / "writable" / "old name.txt", "to be renamed");
  MakeWindow();
  const std::string server = "127.0.0.1:" + std::to_string(sServer->Port());
  ChooseOnPage({.Page = P::stpSSH,
                .Texts = {server, sServer->Data().string(), "", ""},
                .Shot = "ssh-page.png"});
  const std::string location = "ssh://" + server + sServer->Data().string();
  ASSERT_TRUE(DriveUntil([&] { return Searched(location); }))
      << fmt::format("{}", fmt::join(fWindow->DriveListPresenter()->GetSearchPaths(), "|"));
  // What find lists there, filtered as the query asks (names holding
  // ".txt"); the folder the server's account may not read holds none.
  std::set<std::string> expected;
  for (const auto& [path, size, kind] : sshtest::TSshd::ReferenceTree(sServer->Data()))
    if (kind == 'f' && fs::path(path).filename().string().find(".txt") != std::string::npos &&
        !path.starts_with("locked/"))
      expected.insert(location + "/" + path);
  ASSERT_EQ(expected.size(), 6u);
  // The folder that could not be read is told in the status bar, without
  // a box, and listed with its reason.
  EXPECT_EQ(TypeAndList(".txt", expected.size()), expected);
  EXPECT_TRUE(DriveUntil([&] {
    return fWindow->StatusBar()->PanelText(TVellBaseSearchStatusPresenter::kErrorsPanel) ==
           "1 folder could not be read";
  })) << fWindow->StatusBar()->PanelText(TVellBaseSearchStatusPresenter::kErrorsPanel);
  std::string report;
  for (const auto& error : fSearch->AsSearch()->GetErrorList()->ToArray())
    report += error->GetFullPath() + ": " +
              error->GetFormattedString(MetaDataColumn(TViewType::vt_Error)) + "\n";
  EXPECT_NE(report.find("locked"), std::string::npos) << report;
  EXPECT_NE(report.find("denied"), std::string::npos) << report;
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // What a preview or a content search reads of an item.
  std::shared_ptr<IHierarchicalRoot> root = TMftRoots::Instance()->FindRoot(location);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(ReadThroughTheRoot(root, location + "/with space.txt", 0x80), "two words");

  // The result list's rename goes through the server's storage.
  ASSERT_NO_FATAL_FAILURE(
      RenameThroughTheRoot(root, location + "/writable/old name.txt", "new name.txt", 0x80));
  EXPECT_FALSE(fs::exists(sServer->Data() / "writable" / "old name.txt"));
  EXPECT_EQ(sshtest::ReadText(sServer->Data() / "writable" / "new name.txt"), "to be renamed");
  fs::remove(sServer->Data() / "writable" / "new name.txt");
  EXPECT_TRUE(fNotices.empty());
}

TEST_F(SshChooserWindowTest, AnUnknownKeyIsShownWithItsFingerprintAndAnsweredByTheButtonClicked) {
  const std::string fingerprint = sServer->Fingerprint();
  struct TCase {
    const char* Button; // a word of the button's caption
    TSshHostKeyAnswer Answer;
  };
  const TCase cases[] = {{"once", TSshHostKeyAnswer::AcceptOnce},
                         {"Always", TSshHostKeyAnswer::AcceptAlways},
                         {"Cancel", TSshHostKeyAnswer::Cancel}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Button);
    std::string shown;
    bool clicked = false;
    test::WhenModalShows([&](QWidget* pDialog) {
      for (QLabel* label : pDialog->findChildren<QLabel*>())
        shown += label->text().toStdString() + "\n";
      if (const char* folder = std::getenv("NORVANE_TEST_SHOTS"))
        pDialog->grab().save(QString::fromStdString(std::string(folder) + "/ssh-host-key.png"));
      for (QAbstractButton* button : pDialog->findChildren<QAbstractButton*>())
        if (button->text().remove(QLatin1Char('&')).contains(QString::fromUtf8(c.Button))) {
          clicked = true;
          button->click();
          return;
        }
      pDialog->close();
    });
    TSshHostKeyTaskDialog prompt;
    EXPECT_EQ(prompt.AskUnknownHostKey("files.example.com:2222", "ssh-ed25519", fingerprint),
              c.Answer);
    EXPECT_TRUE(clicked);
    for (const std::string& part : {std::string("files.example.com:2222"),
                                    std::string("ssh-ed25519"), fingerprint})
      EXPECT_NE(shown.find(part), std::string::npos) << shown;
  }
}

} // namespace
} // namespace norvane
