// The scan-target chooser: TScanTargetPopup, the window with one navigation
// entry per source on the left and the source's page on the right (drives,
// folders and disk images, and the remote sources whose source is built in),
// and TScanTargetPopupBrowser, the
// IScanTargetBrowser that shows it modally and hands entered credentials to
// the credential store (never to the settings or a log). What a page's
// fields mean is searchui/ScanTargetPages.h; this window only copies its
// widgets to and from those records.
#pragma once

// moc cannot parse <compare>, which the interface's GUID brings in; it needs
// nothing of the interface.
#ifndef Q_MOC_RUN
#include "searchui/ScanTargetBrowser.h"
#endif
#include "searchui/ScanTargetPages.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QToolButton;
class QTreeView;
class QTreeWidget;
class QWidget;

namespace norvane {

class TCredentialStore;
class TUpdateAggregator;
struct TMountEntry;
class TVellGlobalContainer;
class TVellShellBreadCrumbBar;
class TVellShellTree;

/// One drive of the Drives page: a mount point and what the mount table says
/// of it.
struct TScanTargetDrive {
  std::string Path;
  std::string FileSystem;
  std::string Source;
};

/// The disk images that a mount table shows mounted through FUSE, as
/// drives: ntfs-3g on an image file mounts as the plain type "fuse" with the
/// image file as its source, a type the drive list leaves out with the
/// pseudo file systems although the mount holds a user's files. Each mount
/// point once (the mount on top); the source must be a regular file and the
/// mount point a folder. Blocking (looks at both).
std::vector<TScanTargetDrive> DiskImageMounts(const std::vector<TMountEntry>& pMounts);

/// The chooser's window. GUI thread only.
class TScanTargetPopup : public QDialog {
  Q_OBJECT
public:
  /// What the window asks of the program; every member has a default.
  struct TServices {
    /// The protocol prefixes of the registered enumerators. Default: the
    /// enumerator factory's.
    std::function<std::vector<std::string>()> SupportedProtocols;
    /// The drives of the Drives page. Default: the mount points of the
    /// drive enumerator with their mount-table entries.
    std::function<std::vector<TScanTargetDrive>()> Drives;
    /// The clipboard's text, asked once when the window shows. Default: the
    /// desktop's clipboard (with its retry rules).
    std::function<std::string()> ClipboardText;
    /// Whether the directory sign-in to SharePoint lacks its registration
    /// (application id or redirect address). Default: the settings.
    std::function<bool()> AzureRegistrationMissing;
    /// Opens a help topic. Default: the program's help.
    std::function<void(int pTopic)> ShowHelpTopic;
    /// The mailbox names of the Outlook page (none by default).
    std::function<std::vector<std::string>()> AvailableMailBoxes;
    /// Asks for a disk image file or a block device ("" when cancelled).
    /// Default: a file dialog that shows images and devices.
    std::function<std::string(QWidget* pOwner)> ChooseDiskImage;
    /// What keeps a share path typed on the Directory page from being
    /// searched ("" when its folder lists); runs on a worker. Default: a
    /// listing through the enumerator factory, its error's text.
    std::function<std::string(const std::string& pPath)> ShareProblem;
  };

  explicit TScanTargetPopup(QWidget* pParent = nullptr, TServices pServices = {});
  ~TScanTargetPopup() override;

  /// The target of the page shown (an empty file URL when it names none).
  TURL ScanTarget() const;
  /// Shows pTarget on its page; a target that no available page shows
  /// changes nothing.
  void SetScanTarget(const TURL& pTarget);
  /// The fields as they stand.
  TScanTargetFields Fields() const;

  /// Protocol prefixes that may be shown (empty: all). Entries already
  /// shown stay.
  void SetVisibleProtocols(std::vector<std::string> pProtocols);
  const TScanTargetProtocols& Protocols() const { return fProtocols; }
  void SetURLInputFieldVisible(bool pVisible);
  void SetSiteCollectionsHidden(bool pHidden);
  /// Hides the SharePoint path row; the server field takes the whole
  /// address then.
  void SetSharepointPathRowHidden(bool pHidden);
  /// The caption of the window and its title label.
  void SetDialogTitle(const std::string& pTitle);
  /// The accept button's caption ("Scan Now", "Confirm selection").
  void SetAcceptCaption(const std::string& pCaption);

  TScanTargetPage CurrentPage() const;
  /// Shows a page and marks its entry (also one whose source is not built).
  void ShowPage(TScanTargetPage pPage);
  /// The page's navigation entry (nullptr for none).
  QToolButton* NavigationEntry(TScanTargetPage pPage) const;
  /// The page's notice that its source is not built in; nullptr when the
  /// source is available.
  QLabel* NotBuiltNotice(TScanTargetPage pPage) const;
  QPushButton* ScanNowButton() const { return fScanNow; }
  /// The "Save these credentials for future usage" box of a remote page.
  QCheckBox* SaveCredentialsBox(TScanTargetPage pPage) const;
  bool ShouldSaveCredentials() const;

  // --- the pages' widgets (also for tests) ----------------------------------------------

  QTreeWidget* DriveList() const { return fDriveList; }
  TVellShellTree* FolderTree() const { return fFolderTree; }
  TVellShellBreadCrumbBar* BreadCrumbBar() const { return fBreadCrumbBar; }
  QLineEdit* FolderPathEdit() const { return fFolderPathEdit; }
  /// The Directory page's button that picks a disk image or a device with
  /// a file dialog; shown while images are offered.
  QPushButton* DiskImageButton() const { return fDiskImageButton; }
  /// The Directory page's line under the path field that says a typed
  /// share is being reached or why it cannot be searched.
  QLabel* ShareNotice() const { return fShareNotice; }
  QLineEdit* URLEdit() const { return fURLEdit; }
  QLabel* FurtherInfoLink() const { return fFurtherInfo; }
  /// Selects pPath in the folder tree (a folder, or an image file when
  /// images are offered); false when the tree does not hold it.
  bool SelectFolder(const std::string& pPath);
  /// Asks for pPath to be selected in the folder tree: a worker expands its
  /// variables and looks at it (a path on a slow network mount keeps the
  /// window responsive), requests within 100 ms are taken together, and the
  /// tree selects it on the GUI thread. Meanwhile the page's target is that
  /// path. Without a dispatcher that serves the GUI thread it is selected at
  /// once.
  void RequestFolderSelection(const std::string& pPath, bool pIsImage);
  /// A requested folder that the tree does not show yet (empty: none).
  std::string PendingFolder() const;
  /// Selects the drive of pPath in the drive list, listing it when it is
  /// not yet there.
  void SelectDrive(const std::string& pPath);
  /// The edits of a page's fields in order (server, path, user, password
  /// for the remote pages).
  std::vector<QLineEdit*> PageEdits(TScanTargetPage pPage) const;
  QRadioButton* SharepointLoginButton(TSharepointLogin pLogin) const;

protected:
  void showEvent(QShowEvent* pEvent) override;
  void keyPressEvent(QKeyEvent* pEvent) override;

private:
  struct TRemotePage;

  void BuildWindow();
  QWidget* BuildDrivesPage();
  QWidget* BuildDirectoryPage();
  QWidget* BuildOutlookPage();
  QWidget* BuildSharepointPage();
  QWidget* BuildRemotePage(TScanTargetPage pPage, const std::vector<std::string>& pLabels,
                           const std::string& pPasswordTip);
  QWidget* BuildWebdavPage();
  /// Wraps a remote page's fields: with its source missing, the notice.
  QWidget* PageOrNotice(TScanTargetPage pPage, QWidget* pFields);

  /// The notices follow the sources; with pShowEntries the entries of the
  /// visible sources show too.
  void UpdateProtocolVisibility(bool pShowEntries);
  void InitializeFolderTree();
  void FillDriveList();
  void FillMailBoxes();
  void ApplyFields(const TScanTargetFields& pFields);
  void UpdateSharepointLogin();
  void UserInputChanged();
  void URLEditChanged();
  void PreselectFromClipboard();
  bool IsDriveRoot(const std::string& pPath) const;
  /// The worker looked at the requested folder (pFound: it is there); GUI
  /// thread.
  void ApplyRequestedFolder(const std::string& pPath, bool pFound);
  void ChooseDiskImage();
  /// A share path typed or given: a worker lists it, and it becomes the
  /// page's target once it answered, else its notice says why not.
  void ChooseShare(const std::string& pPath);
  void ApplyShareProblem(const std::string& pPath, const std::string& pProblem);
  void ShowShareNotice(const QString& pText, bool pProblem);
  /// Another choice than a share: its request and notice go (and those of
  /// a typed folder that is not there).
  void ForgetShare();
  /// Enter in the address field: the typed folder, image, device or share
  /// becomes the page's choice; a path that is not there is said so and
  /// chooses nothing. False for that.
  bool TakeTypedFolder();

  TServices fServices;
  TScanTargetProtocols fProtocols;
  bool fUpdating = false;
  /// The URL field's text is being applied to the pages.
  bool fURLBeingTyped = false;
  bool fFolderTreeInitialized = false;
  bool fImagesOffered = false;
  bool fSharepointPathRowHidden = false;

  QLabel* fTitle = nullptr;
  QStackedWidget* fPages = nullptr;
  QButtonGroup* fNavigation = nullptr;
  std::vector<QToolButton*> fEntries; // by page
  std::vector<QLabel*> fNotices;      // by page; nullptr where none
  std::vector<QWidget*> fPageFields;  // by page: the fields' container
  QPushButton* fScanNow = nullptr;
  QWidget* fURLPanel = nullptr;
  QLineEdit* fURLEdit = nullptr;

  QTreeWidget* fDriveList = nullptr;
  QLineEdit* fFolderPathEdit = nullptr;
  TVellShellTree* fFolderTree = nullptr;
  TVellShellBreadCrumbBar* fBreadCrumbBar = nullptr;
  /// The path being located in the tree is a disk image.
  bool fSelectedIsImage = false;
  /// The folder asked for and the token cancelled when the window goes;
  /// shared with the worker, which may still run then.
  struct TFolderRequest;
  std::shared_ptr<TFolderRequest> fFolderRequest;
  std::shared_ptr<TUpdateAggregator> fFolderSelection;
  bool fPendingIsImage = false;
  QPushButton* fDiskImageButton = nullptr;
  /// The image or device picked with the file dialog, until the tree or the
  /// path field chooses again: a device is no row of the folder tree.
  std::string fChosenImage;
  /// The share asked for and the share that answered (GUI thread).
  std::string fShareAsked;
  std::string fChosenShare;
  /// A share typed into the URL field is checked on Enter, not per key.
  bool fShareWaitsForEnter = false;
  /// A path typed into the address field that is not there: the page names
  /// no target until another choice is made.
  std::string fMissingFolder;
  /// The address field holds text the user typed and has not entered yet.
  bool fFolderPathTyped = false;
  QWidget* fShareRow = nullptr;
  QLabel* fShareIcon = nullptr;
  QLabel* fShareNotice = nullptr;

  QComboBox* fMailBox = nullptr;
  QLineEdit* fMailPath = nullptr;

  QLineEdit* fSharepointHost = nullptr;
  QLabel* fSharepointHostLabel = nullptr;
  QWidget* fSharepointPathRow = nullptr;
  QLabel* fSharepointPathLabel = nullptr;
  QLineEdit* fSharepointPath = nullptr;
  QRadioButton* fLoginWindows = nullptr;
  QRadioButton* fLoginUser = nullptr;
  QRadioButton* fLoginCertificate = nullptr;
  QLabel* fFurtherInfo = nullptr;
  QWidget* fSharepointUserRow = nullptr;
  QLabel* fSharepointUserLabel = nullptr;
  QLineEdit* fSharepointUser = nullptr;
  QLineEdit* fSharepointCertificate = nullptr;
  QWidget* fSharepointPasswordRow = nullptr;
  QLabel* fSharepointPasswordLabel = nullptr;
  QLineEdit* fSharepointPassword = nullptr;
  QCheckBox* fSharepointSave = nullptr;
  QCheckBox* fSiteCollections = nullptr;

  std::unique_ptr<TRemotePage> fSSH, fS3, fAzure;
  QLineEdit* fWebdavServer = nullptr;
  QLineEdit* fWebdavPath = nullptr;
  QLineEdit* fWebdavUserName = nullptr;
  QLineEdit* fWebdavPassword = nullptr;
  QCheckBox* fWebdavSave = nullptr;
};

/// The IScanTargetBrowser of the program (registered in the global
/// container by the application): one TScanTargetPopup per Browse. GUI
/// thread only.
class TScanTargetPopupBrowser : public IScanTargetBrowser {
public:
  /// pCredentials: where entered credentials go (nullptr:
  /// TCredentialStore::Instance() at each Browse).
  explicit TScanTargetPopupBrowser(std::shared_ptr<TCredentialStore> pCredentials = nullptr);

  /// The steps of the chooser: the window set up from pProperties, shown
  /// modally; after OK the target, whose credentials (user name and
  /// password, or a certificate) are handed to the credential store, kept
  /// when the page's "Save these credentials" box is checked. A store that
  /// could keep them for this run only is told to the user (Notify).
  TURL Browse(const TScanTargetBrowserProperties& pProperties) override;

  /// The window's services (defaults where empty).
  TScanTargetPopup::TServices Services;
  /// Runs the shown window; default: its exec(). Tests fill and accept it
  /// here.
  std::function<int(TScanTargetPopup&)> Execute;
  /// Tells the user something (a credential kept for this run only);
  /// default: a message box.
  std::function<void(const std::string& pText)> Notify;
  /// The mailbox names of the Outlook page; none.
  virtual std::vector<std::string> GetAvailableMailBoxes() { return {}; }

private:
  std::shared_ptr<TCredentialStore> fCredentials;
};

/// Registers TScanTargetPopupBrowser as the unnamed IScanTargetBrowser of
/// pContainer (a singleton), unless one is registered already.
void RegisterScanTargetBrowser(TVellGlobalContainer& pContainer);

} // namespace norvane
