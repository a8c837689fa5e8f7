// The scan-target chooser's window offscreen: the pages of sources that are
// not built in say so and name no target, the drive and folder pages (disk
// images among the folders) name their choice, the SharePoint sign-in rows
// and hint, the clipboard's preselection, the keys, and the browser that
// hands entered credentials to the credential store and to nothing else.
#include "searchui/ScanTargetChooser.h"

#include "model/HierarchicalInterfaces.h"
#include "platform/MountTable.h"
#include "platform/SpecialFolders.h"
#include "searchui/BalloonHelpButton.h"
#include "services/Localization.h"
#include "settings/CredentialStore.h"
#include "shellui/ShellTree.h"
#include "tests/ui/FakeUiClock.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using P = TScanTargetPage;

/// The services of a window with the given enumerators' protocols, two
/// drives and the given clipboard text.
TScanTargetPopup::TServices Services(std::vector<std::string> pProtocols,
                                     std::string pClipboard = {},
                                     bool pRegistrationMissing = true) {
  TScanTargetPopup::TServices services;
  // The closures hold their own copies of the arguments, because the window calls them long after
  // this function has returned. Fixed answers keep the tests independent of the machine's real
  // drives and clipboard.
  services.SupportedProtocols = [pProtocols] { return pProtocols; };
  services.Drives = [] {
    return std::vector<TScanTargetDrive>{{"/", "ext4", "/dev/sda1"},
                                         {"/mnt/usb", "vfat", "/dev/sdb1"}};
  };
  services.ClipboardText = [pClipboard] { return pClipboard; };
  services.AzureRegistrationMissing = [pRegistrationMissing] { return pRegistrationMissing; };
  services.ShowHelpTopic = [](int) {};
  return services;
}

// With this set the remote pages count as not built in, while "vdisk:" still lets the folder tree
// offer disk images. Tests that need a working SSH or SharePoint page take cEverything instead.
const std::vector<std::string> cHere{"file:", "vdisk:", "shell"};
const std::vector<std::string> cEverything{
    "file:", "vdisk:", "ssh:", "s3:", "azureblob:", "outlook:", "webdav:", "sharepoint:"};

class ScanTargetChooserTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "norvane-chooser-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer. Afterwards
    // the pattern holds the name of the new folder, which is different for each test.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fRoot = pattern;
    fs::create_directories(fRoot + "/Projects/Old");
    std::ofstream(fRoot + "/disk.img") << "image";
    std::ofstream(fRoot + "/notes.txt") << "notes";
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed removal cannot turn a finished
    // test into an error.
    std::error_code ignored;
    fs::remove_all(fRoot, ignored);
  }
  std::string fRoot;
};

TEST_F(ScanTargetChooserTest, OnlySourcesBuiltInAreOfferedAndOthersSaySoAndNameNoTarget) {
  TScanTargetPopup popup(nullptr, Services(cHere));
  popup.show();
  // Walks the table of pages rather than a fixed list, so a page added to the table is checked
  // here as well.
  for (const TScanTargetPageInfo& info : ScanTargetPages()) {
    SCOPED_TRACE(std::string(info.Caption));
    ASSERT_NE(popup.NavigationEntry(info.Page), nullptr);
    // A page without a protocol depends on no source. It must have a visible entry and no notice,
    // and the checks below don't apply to it.
    if (info.Protocol.empty()) {
      EXPECT_TRUE(popup.NavigationEntry(info.Page)->isVisible()) << "drives and folders always";
      EXPECT_EQ(popup.NotBuiltNotice(info.Page), nullptr);
      continue;
    }
    EXPECT_FALSE(popup.NavigationEntry(info.Page)->isVisible()) << "no source, no entry";
    // Reached all the same (a target given to the window), the page says why
    // it takes no input.
    popup.ShowPage(info.Page);
    QLabel* notice = popup.NotBuiltNotice(info.Page);
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().contains(QStringLiteral("not available in this version")));
    // The name is passed with its length, so the conversion does not depend on a terminating zero.
    EXPECT_TRUE(notice->text().contains(
        QString::fromUtf8(info.SourceName.data(), static_cast<int>(info.SourceName.size()))));
    EXPECT_FALSE(popup.ScanNowButton()->isEnabled());
    EXPECT_TRUE(popup.ScanTarget().IsEmpty());
  }
  // With the source built in, the entry is offered and the page shows its fields.
  TScanTargetPopup built(nullptr, Services(cEverything));
  built.show();
  for (const TScanTargetPageInfo& info : ScanTargetPages())
    EXPECT_TRUE(built.NavigationEntry(info.Page)->isVisible()) << std::string(info.Caption);
  built.ShowPage(P::stpSSH);
  EXPECT_TRUE(built.NavigationEntry(P::stpSSH)->isChecked());
  EXPECT_EQ(built.NotBuiltNotice(P::stpSSH), nullptr);
  EXPECT_TRUE(built.PageEdits(P::stpSSH).front()->isVisible());
  // A server alone names the home folder there.
  built.PageEdits(P::stpSSH)[0]->setText(QStringLiteral("files.example.com"));
  EXPECT_EQ(built.ScanTarget().Path, "/~");
  built.PageEdits(P::stpSSH)[1]->setText(QStringLiteral("/srv/data"));
  EXPECT_EQ(built.ScanTarget().Path, "/srv/data");
}

TEST_F(ScanTargetChooserTest, OnlyTheVisibleSourcesAreOffered) {
  TScanTargetPopup popup(nullptr, Services(cEverything));
  // The two protocols narrow the remote pages although every source is built in. The drive and
  // folder pages are not named here and must stay visible all the same.
  popup.SetVisibleProtocols({"webdav:", "sharepoint:"});
  popup.show();
  EXPECT_TRUE(popup.NavigationEntry(P::stpDrives)->isVisible());
  EXPECT_TRUE(popup.NavigationEntry(P::stpDirectory)->isVisible());
  EXPECT_TRUE(popup.NavigationEntry(P::stpWebdav)->isVisible());
  EXPECT_TRUE(popup.NavigationEntry(P::stpSharepoint)->isVisible());
  for (P page : {P::stpSSH, P::stpS3, P::stpAzure, P::stpOutlook})
    EXPECT_FALSE(popup.NavigationEntry(page)->isVisible()) << static_cast<int>(page);
}

TEST_F(ScanTargetChooserTest, ADriveRootOpensTheDrivesPageAndAFolderTheFolderTree) {
  TScanTargetPopup popup(nullptr, Services(cHere));
  popup.show();
  EXPECT_EQ(popup.CurrentPage(), P::stpDrives);
  EXPECT_EQ(popup.DriveList()->topLevelItemCount(), 2);
  EXPECT_FALSE(popup.ScanNowButton()->isEnabled()) << "nothing chosen yet";

  // The folder tree opens on the desktop's places: the home folder (open),
  // the file system, then each drive mounted outside both; the system's
  // drive is selected.
  popup.ShowPage(P::stpDirectory);
  TVellShellTree& tree = *popup.FolderTree();
  const std::vector<TVellShellTreeNode*> roots = tree.RootNodes();
  ASSERT_GE(roots.size(), 2u);
  EXPECT_EQ(roots[0]->Path(), TSpecialFolders::HomeDir());
  EXPECT_TRUE(tree.isExpanded(tree.IndexOf(roots[0])));
  EXPECT_EQ(roots[1]->Path(), "/");
  // The first two roots were checked above, so the loop starts at 2. findmnt ends with 0 when the
  // path is a mount point, which makes the running system the judge of the remaining roots.
  for (size_t i = 2; i < roots.size(); ++i)
    EXPECT_EQ(std::system(("findmnt --mountpoint '" + roots[i]->Path() + "' >/dev/null").c_str()), 0)
        << roots[i]->Path() << " is no mount point";
  EXPECT_EQ(tree.SelectedFolder(), "/");
  popup.ShowPage(P::stpDrives);

  // This path equals the mount point of one of the two drives in Services, so it opens the drive
  // page. The folder set further down is no drive's root and opens the folder page instead.
  popup.SetScanTarget(TURL::Create("file:///mnt/usb"));
  EXPECT_EQ(popup.CurrentPage(), P::stpDrives);
  EXPECT_EQ(popup.DriveList()->currentItem()->text(0), QStringLiteral("/mnt/usb"));
  EXPECT_EQ(popup.ScanTarget().Path, "/mnt/usb");
  EXPECT_TRUE(popup.ScanNowButton()->isEnabled());

  const std::string folder = fRoot + "/Projects";
  // The start text is turned into a target first. The result is dereferenced without a check, so
  // the text must be one that yields a target, as a plain absolute path does here.
  popup.SetScanTarget(*ScanTargetFromInitialURL(folder));
  EXPECT_EQ(popup.CurrentPage(), P::stpDirectory);
  EXPECT_EQ(popup.FolderPathEdit()->text().toStdString(), folder);
  const TURL target = popup.ScanTarget();
  EXPECT_EQ(target.Protocol, "file");
  EXPECT_EQ(target.Path, folder);
  EXPECT_TRUE(popup.ScanNowButton()->isEnabled());
}

TEST_F(ScanTargetChooserTest, ALongMountPathLeavesTheDeviceInSight) {
  TScanTargetPopup::TServices services = Services(cHere);
  const std::string longPath = "/mnt/sandbox/tools/environment/version-one/python/site/data";
  services.Drives = [longPath] {
    return std::vector<TScanTargetDrive>{{"/", "ext4", "/dev/sda1"},
                                         {longPath, "tmpfs", "/dev/loop7"}};
  };
  TScanTargetPopup popup(nullptr, services);
  popup.show();
  QTreeWidget& drives = *popup.DriveList();
  QHeaderView& header = *drives.header();
  // Adds the width of the device's text to the left edge of column 2. The sum must stay below the
  // viewport's width, or the device would be cut off or need scrolling.
  EXPECT_LT(header.sectionViewportPosition(2) +
                drives.fontMetrics().horizontalAdvance("/dev/loop7"),
            drives.viewport()->width())
      << "the device column starts at " << header.sectionViewportPosition(2);
  // The path column may be shortened on screen, so the tooltip is where the user can still read
  // all of it.
  EXPECT_EQ(drives.topLevelItem(1)->toolTip(0).toStdString(), longPath) << "the whole path";
}

TEST_F(ScanTargetChooserTest, TheDriveCaptionsOfEveryLanguageFitAndNothingScrollsSideways) {
  // Long mount paths and devices beside captions that some languages make
  // long ("Périphérique"): each caption shows whole, the columns fill the
  // list and no more, the drive's path is shortened instead.
  TScanTargetPopup::TServices services = Services(cHere);
  services.Drives = [] {
    return std::vector<TScanTargetDrive>{
        {"/", "ext4", "/dev/sda1"},
        {"/mnt/sandbox/tools/environment/version-one/python/site/data", "fuse.norvane-deny",
         "/tmp/norvane-image-XXXXXX/a very long image name.img"}};
  };
  for (const char* language : {"en", "fr", "de", "ru", "el", "ja"}) {
    SCOPED_TRACE(language);
    // The language is shared by the whole program and is set before the window is built, so each
    // round makes a new popup with that language's captions.
    TLocalization::SetCurrentLanguage(language);
    TScanTargetPopup popup(nullptr, services);
    popup.show();
    // Lets pending layout and resize events run, so the column widths measured below are the
    // settled ones.
    QCoreApplication::processEvents();
    QTreeWidget& drives = *popup.DriveList();
    QHeaderView& header = *drives.header();
    int total = 0;
    for (int column = 0; column < 3; ++column) {
      SCOPED_TRACE(column);
      // The hint is the width the header section asks for its caption. A section at least that
      // wide shows the caption uncut.
      EXPECT_GE(header.sectionSize(column), header.sectionSizeHint(column))
          << drives.headerItem()->text(column).toStdString();
      total += header.sectionSize(column);
    }
    // The sum catches columns that are each wide enough but together overflow the list. The scroll
    // bar's maximum of 0 below confirms the same from the view's side.
    EXPECT_LE(total, drives.viewport()->width());
    EXPECT_EQ(drives.horizontalScrollBar()->maximum(), 0);
  }
  // Later tests in this process compare English texts, so the shared language must go back.
  TLocalization::SetCurrentLanguage("en");
}

TEST_F(ScanTargetChooserTest, TheFolderTreeOffersDiskImagesOnlyWhenTheirSourceIsBuiltIn) {
  TScanTargetPopup withImages(nullptr, Services(cHere));
  withImages.show();
  withImages.ShowPage(P::stpDirectory);
  // The same file is accepted here and refused by the second window below. The only difference
  // between the two is "vdisk:" in the list of protocols.
  ASSERT_TRUE(withImages.SelectFolder(fRoot + "/disk.img"));
  TURL image = withImages.ScanTarget();
  EXPECT_EQ(image.Protocol, "vdisk");
  // The location puts the protocol in front of the plain file path, without the double slash that
  // the SSH locations carry.
  EXPECT_EQ(ScanTargetToLocation(image), "vdisk:" + fRoot + "/disk.img");
  EXPECT_TRUE(withImages.FolderTree()->ShowFiles());
  EXPECT_NE(withImages.FolderTree()->Filter().find("*.img"), std::string::npos);

  TScanTargetPopup folders(nullptr, Services({"file:"}));
  folders.show();
  folders.ShowPage(P::stpDirectory);
  EXPECT_FALSE(folders.SelectFolder(fRoot + "/disk.img")) << "no disk-image source";
  EXPECT_TRUE(folders.SelectFolder(fRoot + "/Projects/Old"));
  EXPECT_EQ(folders.ScanTarget().Protocol, "file");
}

TEST_F(ScanTargetChooserTest, TheSharepointSignInShowsItsRowsAndTheRegistrationHint) {
  // The empty clipboard keeps the preselection out of the way, and the last argument reports the
  // registration as missing, which the hint depends on.
  TScanTargetPopup popup(nullptr, Services(cEverything, {}, true));
  popup.show();
  popup.ShowPage(P::stpSharepoint);
  std::vector<QLineEdit*> edits = popup.PageEdits(P::stpSharepoint);
  // Windows account (the start): no user or password rows, the hint shows.
  EXPECT_TRUE(popup.SharepointLoginButton(TSharepointLogin::slWindowsAccount)->isChecked());
  // Edits 2 and 3 are the user and password rows. They stay in the vector while hidden, so the
  // indices hold for every sign-in kind.
  EXPECT_FALSE(edits[2]->isVisible());
  EXPECT_FALSE(edits[3]->isVisible());
  EXPECT_TRUE(popup.FurtherInfoLink()->isVisible());
  edits[0]->setText(QStringLiteral("contoso.sharepoint.com"));
  // The sign-in kind travels in the user name: a fixed marker for the Windows account, and a
  // prefix with the file's path for the certificate below. Code that reads Username from such a
  // target must not take it for a typed name.
  EXPECT_EQ(popup.ScanTarget().Username, "auth:MSAL");

  popup.SharepointLoginButton(TSharepointLogin::slUserName)->click();
  EXPECT_TRUE(edits[2]->isVisible());
  EXPECT_TRUE(edits[3]->isVisible());
  EXPECT_FALSE(popup.FurtherInfoLink()->isVisible());
  EXPECT_EQ(edits[3]->echoMode(), QLineEdit::Password);

  popup.SharepointLoginButton(TSharepointLogin::slCertificate)->click();
  // The certificate field is looked up by its object name, so renaming the widget breaks this
  // test.
  auto* certificate =
      popup.findChild<QLineEdit*>(QStringLiteral("SharepointCertificateFilePathEdit"));
  ASSERT_NE(certificate, nullptr);
  EXPECT_TRUE(certificate->isVisible());
  EXPECT_FALSE(edits[2]->isVisible());
  certificate->setText(QStringLiteral("/keys/me.pfx"));
  EXPECT_EQ(popup.ScanTarget().Username, "certificate:/keys/me.pfx");

  // With the registration in place the hint stays away.
  TScanTargetPopup registered(nullptr, Services(cEverything, {}, false));
  registered.show();
  registered.ShowPage(P::stpSharepoint);
  EXPECT_FALSE(registered.FurtherInfoLink()->isVisible());
}

TEST_F(ScanTargetChooserTest, TheClipboardPreselectsASharepointAddressOnly) {
  TScanTargetPopup sharepoint(nullptr,
                              Services(cEverything, "https://contoso.sharepoint.com/sites/Team"));
  sharepoint.show();
  EXPECT_EQ(sharepoint.CurrentPage(), P::stpSharepoint);
  EXPECT_EQ(sharepoint.PageEdits(P::stpSharepoint)[0]->text(),
            QStringLiteral("contoso.sharepoint.com"));

  // Three near misses: another web host, a host that ends in the same letters but has no dot
  // before "sharepoint.com", and a local path. Each must leave the window on its default page.
  for (const char* text : {"https://example.com/x", "https://evilsharepoint.com/", "/home/me"}) {
    SCOPED_TRACE(text);
    TScanTargetPopup other(nullptr, Services(cEverything, text));
    other.show();
    EXPECT_EQ(other.CurrentPage(), P::stpDrives);
  }
}

TEST_F(ScanTargetChooserTest, TheURLFieldAndThePagesFollowEachOther) {
  TScanTargetPopup popup(nullptr, Services(cEverything));
  popup.SetURLInputFieldVisible(true);
  popup.show();
  popup.URLEdit()->setFocus();
  // The text arrives key by key, so the window sees many incomplete addresses before the whole
  // one. What counts is the state after the last key: host and user have been split off into the
  // page's own fields.
  QTest::keyClicks(popup.URLEdit(), "ssh://me@files.example.com/srv");
  EXPECT_EQ(popup.CurrentPage(), P::stpSSH);
  EXPECT_EQ(popup.PageEdits(P::stpSSH)[0]->text(), QStringLiteral("files.example.com"));
  EXPECT_EQ(popup.PageEdits(P::stpSSH)[2]->text(), QStringLiteral("me"));
  // A field typed on a page shows in the URL field, without credentials.
  popup.URLEdit()->clearFocus();
  popup.PageEdits(P::stpSSH)[3]->setText(QStringLiteral("s3cret"));
  popup.PageEdits(P::stpSSH)[1]->setText(QStringLiteral("/home"));
  // The page holds the user "me" and a password by now, yet the field shows just the server and
  // the path. The user typed into the URL at the start has gone from it too.
  EXPECT_EQ(popup.URLEdit()->text(), QStringLiteral("ssh://files.example.com/home"));
}

TEST_F(ScanTargetChooserTest, EnterAcceptsAChoiceAndEscapeCancels) {
  TScanTargetPopup popup(nullptr, Services(cHere));
  popup.show();
  // The key goes to the window itself, not to a field. Without a choice it must neither close the
  // window nor set a result.
  QTest::keyClick(&popup, Qt::Key_Return);
  EXPECT_TRUE(popup.isVisible()) << "nothing chosen: Enter does nothing";
  popup.SelectDrive("/");
  QTest::keyClick(&popup, Qt::Key_Return);
  EXPECT_FALSE(popup.isVisible());
  EXPECT_EQ(popup.result(), QDialog::Accepted);

  TScanTargetPopup other(nullptr, Services(cHere));
  other.show();
  other.SelectDrive("/");
  QTest::keyClick(&other, Qt::Key_Escape);
  // A drive is selected here as well, so the rejection comes from the key and not from a missing
  // choice.
  EXPECT_EQ(other.result(), QDialog::Rejected);
}

/// A browser over a credential store whose kept credentials go to pKept.
struct TBrowserFixture {
  explicit TBrowserFixture(std::shared_ptr<ISecretStore> pKept)
      : Store(std::make_shared<TCredentialStore>(std::move(pKept))), Browser(Store) {
    Browser.Services = Services(cEverything);
    Browser.Notify = [this](const std::string& pText) { Notices.push_back(pText); };
  }
  // Store must stay declared before Browser. Members are built in the order of declaration, and
  // Browser is built from Store. Tests use this same store to look at what the browser left in it.
  std::shared_ptr<TCredentialStore> Store;
  TScanTargetPopupBrowser Browser;
  std::vector<std::string> Notices;
};

/// Fills the SSH page and accepts it, with the save box as given.
std::function<int(TScanTargetPopup&)> ChooseSSH(bool pSave) {
  // Stands in for running the dialog: the browser calls it with the prepared window and takes the
  // returned number as the dialog's result. pSave is captured by value, because the closure
  // outlives this call.
  return [pSave](TScanTargetPopup& pPopup) {
    pPopup.show();
    pPopup.ShowPage(P::stpSSH);
    std::vector<QLineEdit*> edits = pPopup.PageEdits(P::stpSSH);
    edits[0]->setText(QStringLiteral("files.example.com"));
    edits[1]->setText(QStringLiteral("/srv"));
    edits[2]->setText(QStringLiteral("me"));
    edits[3]->setText(QStringLiteral("s3cret"));
    pPopup.SaveCredentialsBox(P::stpSSH)->setChecked(pSave);
    EXPECT_TRUE(pPopup.ScanNowButton()->isEnabled());
    EXPECT_EQ(pPopup.ScanNowButton()->text(), QStringLiteral("Confirm selection"));
    EXPECT_FALSE(pPopup.ScanNowButton()->icon().isNull()) << "the tick beside it";
    // The click closes the window and sets its result, so the result must be read after it.
    pPopup.ScanNowButton()->click();
    return pPopup.result();
  };
}

TEST_F(ScanTargetChooserTest, TheBrowserHandsEnteredCredentialsToTheCredentialStoreOnly) {
  auto kept = std::make_shared<TMemorySecretStore>();
  TBrowserFixture fixture(kept);

  // To be saved: tried first for this run, and in the secret service only
  // once the server has accepted them.
  fixture.Browser.Execute = ChooseSSH(true);
  // Browse returns the full target and leaves the credentials in the run's store. Nothing reaches
  // kept until Accepted is called.
  TURL target = fixture.Browser.Browse(TScanTargetBrowserProperties::ForLocationPopup({}));
  EXPECT_EQ(target.Protocol, "ssh");
  EXPECT_EQ(target.Password, "s3cret") << "the caller gets the whole target";
  EXPECT_EQ(ScanTargetToLocation(target), "ssh://files.example.com/srv");
  EXPECT_EQ(kept->Count(), 0u) << "not tested yet";
  // This URL names no user, so the lookup has to fill in both the user and the password from the
  // server alone.
  TURL tried = TURL::Create("ssh://files.example.com/srv");
  ASSERT_TRUE(fixture.Store->TryGetPasswordAndUser(tried)) << "what the sign-in tries first";
  EXPECT_EQ(tried.Username, "me");
  EXPECT_EQ(tried.Password, "s3cret");
  // Accepted moves the entry: kept gains the secret and the run's store drops to 0. Both sides are
  // checked, so a copy left behind would show.
  fixture.Store->Accepted(target);
  // The key consists of protocol, server and user. The path "/srv" is not part of it.
  EXPECT_EQ(kept->LookupSecret({"ssh", "files.example.com", "me"}), "s3cret");
  EXPECT_EQ(fixture.Store->ThisRun().Count(), 0u);

  // Refused by the server: forgotten, never saved.
  auto keptRefused = std::make_shared<TMemorySecretStore>();
  // A new pair of stores, since the first one already keeps a secret for the same server and user.
  TBrowserFixture refusing(keptRefused);
  refusing.Browser.Execute = ChooseSSH(true);
  const TURL refused = refusing.Browser.Browse(TScanTargetBrowserProperties::ForLocationPopup({}));
  // The returned target is what identifies the entry to forget. After this neither store may
  // answer for the server.
  refusing.Store->Refused(refused);
  EXPECT_EQ(keptRefused->Count(), 0u);
  TURL none = TURL::Create("ssh://files.example.com/srv");
  EXPECT_FALSE(refusing.Store->TryGetPasswordAndUser(none));

  // Not saved: for this run only.
  auto keptToo = std::make_shared<TMemorySecretStore>();
  TBrowserFixture session(keptToo);
  session.Browser.Execute = ChooseSSH(false);
  const TURL sessionTarget = session.Browser.Browse(TScanTargetBrowserProperties::ForLocationPopup({}));
  // The same call as in the first case, but the save box was off, so acceptance leaves the secret
  // in the run's store and kept stays at 0.
  session.Store->Accepted(sessionTarget);
  EXPECT_EQ(keptToo->Count(), 0u);
  EXPECT_EQ(session.Store->ThisRun().LookupSecret({"ssh", "files.example.com", "me"}), "s3cret");
  EXPECT_TRUE(session.Notices.empty());
}

TEST_F(ScanTargetChooserTest, ASecretServiceThatDoesNotAnswerIsToldToTheUser) {
  // A store that fails on both writing and reading. The browser must catch the failure, tell the
  // user and go on with the run's own store.
  class TUnavailable : public ISecretStore {
  public:
    void StoreSecret(const TSecretKey&, std::string_view, const std::string&) override {
      throw ESecretStoreUnavailable("The desktop's secret service could not be reached: no bus");
    }
    std::optional<std::string> LookupSecret(const TSecretKey&) override {
      throw ESecretStoreUnavailable("The desktop's secret service could not be reached: no bus");
    }
    bool RemoveSecret(const TSecretKey&) override { return false; }
  };
  TBrowserFixture fixture(std::make_shared<TUnavailable>());
  fixture.Browser.Execute = ChooseSSH(true);
  // The returned target does not matter here. The test looks at the notice and at the store
  // afterwards.
  fixture.Browser.Browse(TScanTargetBrowserProperties::ForLocationPopup({}));
  ASSERT_EQ(fixture.Notices.size(), 1u);
  EXPECT_NE(fixture.Notices[0].find("could not be reached"), std::string::npos);
  EXPECT_NE(fixture.Notices[0].find("kept until the program ends"), std::string::npos);
  // The notice is shown to the user, so the password must not be part of its text.
  EXPECT_EQ(fixture.Notices[0].find("s3cret"), std::string::npos);
  TURL tried = TURL::Create("ssh://me@files.example.com/srv");
  // LookupSecret of the store beneath throws, so a successful answer can come only from what is
  // held for this run.
  ASSERT_TRUE(fixture.Store->TryGetPasswordAndUser(tried));
  EXPECT_EQ(tried.Password, "s3cret");
}

TEST_F(ScanTargetChooserTest, ACancelledBrowseAnswersNothingAndStoresNothing) {
  auto kept = std::make_shared<TMemorySecretStore>();
  TBrowserFixture fixture(kept);
  fixture.Browser.Execute = [](TScanTargetPopup& pPopup) {
    pPopup.show();
    pPopup.ShowPage(P::stpSSH);
    std::vector<QLineEdit*> edits = pPopup.PageEdits(P::stpSSH);
    // The fields are filled before closing, so there are credentials that a wrong path could
    // store. With empty fields the zero counts below would prove little.
    edits[0]->setText(QStringLiteral("h"));
    edits[2]->setText(QStringLiteral("me"));
    edits[3]->setText(QStringLiteral("pw"));
    pPopup.findChild<QToolButton*>(QStringLiteral("CloseButton"))->click();
    return pPopup.result();
  };
  EXPECT_TRUE(fixture.Browser.Browse(TScanTargetBrowserProperties::ForLocationPopup({})).IsEmpty());
  EXPECT_EQ(kept->Count(), 0u);
  EXPECT_EQ(fixture.Store->ThisRun().Count(), 0u);
}

TEST_F(ScanTargetChooserTest, TheBrowserShowsTheCallersStartAndSources) {
  TBrowserFixture fixture(std::make_shared<TMemorySecretStore>());
  // Starts on the drive page, so the first check for the folder page can pass only if Execute has
  // run and written to it.
  TScanTargetPage shown = P::stpDrives;
  std::string folder;
  bool imagesVisible = true;
  // Captures by reference, because both Browse calls below use this closure and each overwrites
  // the values read from the window before it. Rejecting keeps the browser from handling a choice.
  fixture.Browser.Execute = [&](TScanTargetPopup& pPopup) {
    pPopup.show();
    shown = pPopup.CurrentPage();
    folder = pPopup.FolderPathEdit()->text().toStdString();
    imagesVisible = pPopup.Protocols().IsVisible("vdisk:");
    return static_cast<int>(QDialog::Rejected);
  };
  fixture.Browser.Browse(TScanTargetBrowserProperties::ForLocationPopup(fRoot + "/Projects"));
  EXPECT_EQ(shown, P::stpDirectory);
  EXPECT_EQ(folder, fRoot + "/Projects");
  EXPECT_TRUE(imagesVisible);
  // The list's own command: no disk images, the file system and two remote
  // sources.
  fixture.Browser.Browse(TScanTargetBrowserProperties::ForDriveListPresenter("/mnt/usb", {}));
  EXPECT_EQ(shown, P::stpDrives);
  EXPECT_FALSE(imagesVisible);
}

/// A roots registry that records the paths asked of it and makes none.
class TRecordingRoots : public IScanRoots {
public:
  // The paths in the order they were asked for. Tests clear it between cases.
  std::vector<std::string> Asked;
  std::shared_ptr<IEnumerator<std::shared_ptr<IHierarchicalRoot>>> GetEnumerator() override {
    return nullptr;
  }
  void Remove(const std::shared_ptr<IHierarchicalRoot>&) override {}
  // Records the path and answers null, so callers are tested on what they ask for and not on a
  // root they get back. The request must also ask for the root to be added to the list.
  std::shared_ptr<IHierarchicalRoot> CreateRootIfNotExists(const std::string& pPath,
                                                           bool pAddToList) override {
    EXPECT_TRUE(pAddToList);
    Asked.push_back(pPath);
    return nullptr;
  }
  std::shared_ptr<IHierarchicalRoot> FindRoot(const std::string&) override { return nullptr; }
  int GetCount() override { return 0; }
  std::shared_ptr<IHierarchicalRoot> GetFirst() override { return nullptr; }
};

TEST_F(ScanTargetChooserTest, BrowseAndScanMakesTheChoiceARootNamedWithoutCredentials) {
  TBrowserFixture fixture(std::make_shared<TMemorySecretStore>());
  auto roots = std::make_shared<TRecordingRoots>();
  // Clicks without choosing anything, so the target is whatever the browser preselected from the
  // caller's start.
  const auto accept = [](TScanTargetPopup& pPopup) {
    pPopup.show();
    pPopup.ScanNowButton()->click();
    return pPopup.result();
  };
  // The start's folder accepted (the record with only a start).
  fixture.Browser.Execute = accept;
  // This overload takes just the start path. The table below goes through the one that takes a
  // whole properties record.
  fixture.Browser.BrowseAndScan(roots, fRoot + "/Projects");
  EXPECT_EQ(roots->Asked, (std::vector<std::string>{fRoot + "/Projects"}));

  const struct {
    const char* Name;
    std::function<int(TScanTargetPopup&)> Choose;
    // The paths expected in the registry. An empty list means that no root may be asked for.
    std::vector<std::string> Asked;
  } cases[] = {
      {"a disk image",
       [this](TScanTargetPopup& pPopup) {
         // Captures the fixture for fRoot. The image is chosen in the folder tree, and the root's
         // name must carry the "vdisk:" prefix.
         pPopup.show();
         pPopup.ShowPage(P::stpDirectory);
         EXPECT_TRUE(pPopup.SelectFolder(fRoot + "/disk.img"));
         pPopup.ScanNowButton()->click();
         return pPopup.result();
       },
       {"vdisk:" + fRoot + "/disk.img"}},
      // The password stays with the credential store.
      {"an SSH server with a password", ChooseSSH(false), {"ssh://files.example.com/srv"}},
      {"cancelled", [](TScanTargetPopup&) { return static_cast<int>(QDialog::Rejected); }, {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    // Without this the paths of an earlier case would remain, and the cancelled case could not be
    // told from one that asked for a root.
    roots->Asked.clear();
    fixture.Browser.Execute = test.Choose;
    fixture.Browser.BrowseAndScan(roots, TScanTargetBrowserProperties::ForLocationPopup({}));
    EXPECT_EQ(roots->Asked, test.Asked);
  }
  roots->Asked.clear();
  // An empty target is what a cancelled Browse returns. It must be turned away before the registry
  // is asked.
  EXPECT_EQ(ScanChosenTarget(TURL::Empty(), roots), nullptr);
  EXPECT_TRUE(roots->Asked.empty());
}

/// Runs the event loop until pDone, bounded by a time only a hang reaches.
bool PumpUntil(const std::function<bool()>& pDone) {
  // A steady clock, so a change of the system time neither cuts the wait short nor extends it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The condition comes before the time check, so one that already holds returns true without
  // running any events.
  while (!pDone()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    // Handles pending events for up to about 20 ms and returns sooner when there are none. It does
    // not wait for new ones, so the loop goes round again and asks pDone.
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TEST_F(ScanTargetChooserTest, AFolderTargetIsSelectedInTheTreeByTheWorker) {
  TScanTargetPopup popup(nullptr, Services(cHere));
  popup.show();
  const std::string folder = fRoot + "/Projects/Old";
  // Asks the tree on each call. The selection arrives later from the worker, so a value taken once
  // would be stale.
  const auto treePath = [&] { return popup.FolderTree()->SelectedFolder(); };
  // Requests in a row: the last one is what the tree ends at; until it
  // does, the page already stands for it.
  popup.SetScanTarget(*ScanTargetFromInitialURL(fRoot + "/Projects"));
  popup.SetScanTarget(*ScanTargetFromInitialURL(folder));
  EXPECT_EQ(popup.CurrentPage(), P::stpDirectory);
  EXPECT_EQ(popup.ScanTarget().Path, folder);
  EXPECT_EQ(popup.FolderPathEdit()->text().toStdString(), folder);
  ASSERT_TRUE(PumpUntil([&] { return treePath() == folder; })) << treePath();
  // The pending folder is cleared once the request has been settled, whether it succeeded or not.
  // The missing path below relies on this as its sign that the search is over.
  EXPECT_EQ(popup.PendingFolder(), "");
  EXPECT_EQ(popup.ScanTarget().Path, folder);
  // A path that is not there leaves the tree where it was.
  popup.SetScanTarget(*ScanTargetFromInitialURL(fRoot + "/Gone"));
  ASSERT_TRUE(PumpUntil([&] { return popup.PendingFolder().empty(); }));
  // A failed request changes the tree and the edit differently: the tree stays on the old folder,
  // while the edit keeps the path that was asked for.
  EXPECT_EQ(treePath(), folder);
  EXPECT_EQ(popup.FolderPathEdit()->text().toStdString(), fRoot + "/Gone");
  // A request the window does not live to see does nothing.
  {
    TScanTargetPopup shortLived(nullptr, Services(cHere));
    shortLived.show();
    // The window is destroyed right after the request, while the worker may still be busy with it.
    // Any answer must then find nothing to act on.
    shortLived.SetScanTarget(*ScanTargetFromInitialURL(folder));
  }
  // Gives a late answer for the destroyed window the chance to be delivered, so a wrong access
  // would happen inside this test.
  QApplication::processEvents();
}

// The folders above a chosen one are listed after it was chosen; once they
// are, the choice is selected and in view.
TEST_F(ScanTargetChooserTest, AFolderChosenByItsPathComesIntoView) {
  const std::string many = fRoot + "/Many";
  // The names run from f000 to f119. Padding to three digits makes the sorted order match the
  // numbers, so f119 is row 119, and 120 rows are enough to need scrolling.
  for (int i = 0; i < 120; ++i)
    fs::create_directories(fmt::format("{}/f{:03}", many, i));
  const std::string chosen = many + "/f119";
  TScanTargetPopup popup(nullptr, Services(cHere));
  popup.show();
  popup.ShowPage(P::stpDirectory);
  TVellShellTree& tree = *popup.FolderTree();
  ASSERT_TRUE(popup.SelectFolder(chosen));
  EXPECT_EQ(popup.ScanTarget().Path, chosen) << "the page stands for it at once";
  ASSERT_TRUE(PumpUntil([&] { return tree.SelectedFolder() == chosen; }));
  // One more round of events before positions are read, since the view may still have layout or
  // scrolling to do after the selection changed.
  QApplication::processEvents();
  // Its siblings listed and sorted: it is the last of them.
  const QModelIndex current = tree.currentIndex();
  EXPECT_EQ(current.row(), 119);
  EXPECT_EQ(tree.model()->rowCount(current.parent()), 120);
  // The whole row must lie inside the viewport. A row under a collapsed parent has an invalid
  // rectangle, which is contained in nothing, so that case fails here too.
  EXPECT_TRUE(tree.viewport()->rect().contains(tree.visualRect(current)))
      << "the chosen folder is out of view";
}

TEST_F(ScanTargetChooserTest, TheSharepointHelpButtonsShowTheirBalloons) {
  // Declared before the popup, so the fake clock is in place when the window is built and is
  // removed after it has gone. Time moves only through Advance, which makes the exact limits below
  // testable.
  test::TFakeUiClockScope clock;
  TScanTargetPopup popup(nullptr, Services(cEverything));
  popup.show();
  popup.ShowPage(P::stpSharepoint);
  auto* path = popup.findChild<TVellBalloonHelpButton*>("PathBallonHelpButton");
  auto* login = popup.findChild<TVellBalloonHelpButton*>("LoginBallonHelpButton");
  ASSERT_NE(path, nullptr);
  ASSERT_NE(login, nullptr);
  path->click();
  ASSERT_TRUE(path->BalloonShowing());
  EXPECT_EQ(path->Balloon()->ShownText().toStdString(),
            "Enter your Sharepoint Online path here for example\nby copying a path from your "
            "web browser.");
  EXPECT_EQ(path->BalloonHelpPosition(), THintPosition::Right);
  // One balloon at a time; the login one stays 10 s, the path one 5 s.
  login->click();
  EXPECT_FALSE(path->BalloonShowing());
  ASSERT_TRUE(login->BalloonShowing());
  const QStringList lines = login->Balloon()->ShownText().split('\n');
  // The text is wrapped by line breaks, and the loop below holds each line to 50 characters.
  EXPECT_GE(lines.size(), 7) << "three paragraphs, wrapped";
  for (const QString& line : lines)
    EXPECT_LE(line.size(), 50) << line.toStdString();
  // One millisecond short of the 10 seconds: still shown at 9999, gone at 10000. The two steps pin
  // the limit exactly.
  clock->Advance(9999);
  EXPECT_TRUE(login->BalloonShowing());
  clock->Advance(1);
  EXPECT_FALSE(login->BalloonShowing());
  path->click();
  clock->Advance(5000);
  EXPECT_FALSE(path->BalloonShowing());
}

TEST_F(ScanTargetChooserTest, DiskImagesMountedThroughFuseAreDrives) {
  fs::create_directories(fRoot + "/mnt/a");
  fs::create_directories(fRoot + "/mnt/b");
  // The folder "d" is left out on purpose: its row in the table below stands for a mount point
  // that does not exist.
  fs::create_directories(fRoot + "/mnt/c");
  const std::string image = fRoot + "/disk.img";
  const auto mount = [](std::string pPoint, std::string pType, std::string pSource) {
    TMountEntry entry;
    entry.MountPoint = std::move(pPoint);
    entry.FileSystemType = std::move(pType);
    entry.Source = std::move(pSource);
    return entry;
  };
  // The order of the rows matters. Two mounts share "b", and the later one covers the earlier, so
  // the image counts there. The reverse holds for "c", where neither row gives a drive.
  const std::vector<TMountEntry> table = {
      mount(fRoot + "/mnt/a", "fuse", image),                // ntfs-3g on an image: a drive
      mount(fRoot + "/mnt/b", "fuse", "sshfs#me@host:/srv"), // a daemon's name: none
      mount(fRoot + "/mnt/b", "fuse", image),                // on top of it: a drive
      mount(fRoot + "/mnt/c", "fuse", fRoot + "/Projects"),  // a folder as source: none
      mount(fRoot + "/mnt/d", "fuse", image),                // no folder to show: none
      mount(fRoot + "/mnt/c", "fuse.sshfs", image),          // another type: not here
      mount(fRoot + "/notes.txt", "fuse", image),            // a file as mount point: none
  };
  std::vector<std::string> points;
  for (const TScanTargetDrive& drive : DiskImageMounts(table)) {
    points.push_back(drive.Path);
    EXPECT_EQ(drive.Source, image);
    EXPECT_EQ(drive.FileSystem, "fuse");
  }
  // The result follows the table's order, and "b" appears once although it has two rows.
  EXPECT_EQ(points, (std::vector<std::string>{fRoot + "/mnt/a", fRoot + "/mnt/b"}));
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

/// The paths the share checks were asked for: the checks run on a worker.
class TAskedPaths {
public:
  void Add(const std::string& pPath) {
    std::lock_guard lock(fLock);
    fPaths.push_back(pPath);
  }
  // Returns a copy made under the lock, so the GUI thread can compare it while a worker adds more.
  std::vector<std::string> Get() const {
    std::lock_guard lock(fLock);
    return fPaths;
  }

private:
  // Mutable, because Get is const and still has to lock.
  mutable std::mutex fLock;
  std::vector<std::string> fPaths;
};

// A share typed on the Directory page is the target only once its check
// answered; a refusal says why and names nothing; a check that answers
// after the path was typed over, or after the window went, changes nothing.
TEST_F(ScanTargetChooserTest, ATypedShareIsTheTargetOnceItAnswers) {
  const std::string good = "smb://127.0.0.1:4450/Data/sub";
  const std::string bad = "\\\\nas\\Gone";
  TAskedPaths asked;
  TScanTargetPopup::TServices services = Services(cHere);
  // Called on a worker, so it touches nothing but the locked list and a constant. A returned text
  // is the reason for refusal shown to the user, and no text means the share can be used.
  services.ShareProblem = [&](const std::string& pPath) {
    asked.Add(pPath);
    return pPath == bad ? std::string("\"\\\\nas\\Gone\" does not exist (any more) on its server.")
                        : std::string();
  };
  TScanTargetPopup popup(nullptr, std::move(services));
  popup.show();
  popup.ShowPage(P::stpDirectory);
  QLineEdit& edit = *popup.FolderPathEdit();
  // Selecting all first makes the typed text replace the old path, and Return then submits it, as
  // a user would do it.
  auto type = [&](const std::string& pText) {
    edit.setFocus();
    edit.selectAll();
    QTest::keyClicks(&edit, QString::fromStdString(pText));
    QTest::keyClick(&edit, Qt::Key_Return);
  };
  type(bad);
  // The check being asked is not enough, since its answer still has to reach the GUI thread. The
  // notice's text shows that it has arrived.
  ASSERT_TRUE(
      PumpUntil([&] { return !asked.Get().empty() && popup.ShareNotice()->text().contains("exist"); }));
  EXPECT_TRUE(popup.ShareNotice()->isVisible());
  EXPECT_FALSE(popup.ScanNowButton()->isEnabled());
  EXPECT_TRUE(popup.ScanTarget().IsEmpty());
  type(good);
  ASSERT_TRUE(PumpUntil([&] { return popup.ScanNowButton()->isEnabled(); }));
  // One check for each Return. Typing the paths key by key has added none.
  EXPECT_EQ(asked.Get(), (std::vector<std::string>{bad, good}));
  // Inside the window a share is a target of the file protocol. Its location gives back the smb
  // form exactly as typed.
  EXPECT_EQ(popup.ScanTarget().Protocol, "file");
  EXPECT_EQ(ScanTargetToLocation(popup.ScanTarget()), good);
  EXPECT_TRUE(popup.ShareNotice()->text().contains("can be searched"));
  // A folder chosen again replaces the share and its notice.
  ASSERT_TRUE(popup.SelectFolder(fRoot + "/Projects"));
  // Submitting a local path must not start a share check. The count of 3 expected further down
  // depends on this.
  type(fRoot + "/Projects");
  EXPECT_TRUE(!popup.ShareNotice()->isVisible());
  EXPECT_EQ(popup.ScanTarget().Path, fRoot + "/Projects");
  // The URL form of a target shows on the page and is checked the same way.
  popup.SetScanTarget(TURL::Create("smb://me:pw@127.0.0.1:4450/Data"));
  EXPECT_EQ(popup.CurrentPage(), P::stpDirectory);
  // The scan button is already enabled for the local folder, so waiting for it alone would end at
  // once. The third request, after bad and good, shows that the new share was asked for.
  ASSERT_TRUE(PumpUntil([&] { return asked.Get().size() == 3 && popup.ScanNowButton()->isEnabled(); }));
  EXPECT_EQ(asked.Get().back(), "smb://127.0.0.1:4450/Data");
}

// Typed into the URL field, a share is not asked for at every key: Enter
// asks once.
TEST_F(ScanTargetChooserTest, AShareTypedIntoTheURLFieldIsCheckedOnEnter) {
  TAskedPaths asked;
  TScanTargetPopup::TServices services = Services(cHere);
  services.ShareProblem = [&](const std::string& pPath) {
    asked.Add(pPath);
    return std::string();
  };
  TScanTargetPopup popup(nullptr, std::move(services));
  // The URL field has to be switched on before the test can type into it.
  popup.SetURLInputFieldVisible(true);
  popup.show();
  QLineEdit& url = *popup.URLEdit();
  url.setFocus();
  const std::string share = "smb://127.0.0.1:4450/Data";
  QTest::keyClicks(&url, QString::fromStdString(share));
  // The page changes while the address is being typed, but the check waits. The window must
  // neither ask a server for half an address nor offer the target yet.
  EXPECT_EQ(popup.CurrentPage(), P::stpDirectory);
  EXPECT_TRUE(asked.Get().empty()) << asked.Get().size() << " checks while typing";
  EXPECT_TRUE(popup.ShareNotice()->text().startsWith("Press Enter"));
  EXPECT_FALSE(popup.ScanNowButton()->isEnabled());
  // The first Enter on a share starts its check and keeps the window open. Closing now would hand
  // over a target that has not answered.
  QTest::keyClick(&url, Qt::Key_Return);
  EXPECT_TRUE(popup.isVisible()) << "Enter connects, it does not accept yet";
  ASSERT_TRUE(PumpUntil([&] { return popup.ScanNowButton()->isEnabled(); }));
  EXPECT_EQ(asked.Get(), std::vector<std::string>{share});
  EXPECT_EQ(ScanTargetToLocation(popup.ScanTarget()), share);
  // The answer must not rewrite what the user typed.
  EXPECT_EQ(url.text().toStdString(), share);
}

TEST_F(ScanTargetChooserTest, AShareAnswerForAPathTypedOverIsDropped) {
  // These three hold the check back until the test lets it go, so the window can change while an
  // answer is known to be outstanding.
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  // Held by each copy of the check: the worker's copy goes once it has
  // handed its answer to the GUI thread.
  auto copies = std::make_shared<int>(0);
  TScanTargetPopup::TServices services = Services(cHere);
  services.ShareProblem = [&, copies](const std::string& pPath) {
    // Only the slow share blocks. The wait tests the flag, so a release that comes before the
    // worker gets here is not missed.
    if (pPath.ends_with("/Slow")) {
      std::unique_lock hold(lock);
      released.wait(hold, [&] { return release; });
    }
    return std::string();
  };
  // Counts this variable and the copy inside services. A living popup adds one more, and a running
  // worker another, which the wait below counts back down.
  const long idle = copies.use_count();
  for (const bool windowGoes : {false, true}) {
    SCOPED_TRACE(windowGoes ? "the window went" : "typed over");
    // No lock is needed: in the second round the first round's worker has already dropped its
    // copy, and the next one has not started.
    release = false;
    // The services are copied and not moved, because the second round needs them again.
    auto popup = std::make_unique<TScanTargetPopup>(nullptr, services);
    popup->show();
    popup->SetScanTarget(TURL::Create("smb://127.0.0.1:4450/Slow"));
    EXPECT_TRUE(popup->ShareNotice()->text().startsWith("Connecting"));
    EXPECT_FALSE(popup->ScanNowButton()->isEnabled()) << "not answered yet";
    // The check is still blocked here, so destroying the window must not wait for the worker. The
    // release comes later on this same thread, and a waiting destructor would hang.
    if (windowGoes)
      popup.reset();
    else
      popup->SetScanTarget(*ScanTargetFromInitialURL(fRoot + "/Projects"));
    {
      // The flag is changed under the mutex the worker waits with, so the change cannot slip in
      // between its test and its sleep. The notification follows once the lock is free.
      std::lock_guard hold(lock);
      release = true;
    }
    released.notify_all();
    // Waits for the worker's copy to go, with one owner allowed for the popup if it still exists.
    // That leaves 3 owners after typing over and 2 after the window went.
    ASSERT_TRUE(PumpUntil([&] { return copies.use_count() == idle + (popup ? 1 : 0); }));
    // By now the answer has been handed over but perhaps not delivered. Running the events makes
    // sure the late answer arrives before the checks that it changed nothing.
    QApplication::processEvents();
    if (popup) {
      EXPECT_EQ(popup->ScanTarget().Path, fRoot + "/Projects");
      EXPECT_TRUE(!popup->ShareNotice()->isVisible());
    }
  }
}

} // namespace
} // namespace norvane
