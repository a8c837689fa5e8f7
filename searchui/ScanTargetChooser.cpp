/*
 * Builds the window in which a user picks a place to scan and turns the current page into a TURL.
 * Fields() reads the widgets into one record and ScanTargetFromFields makes the target;
 * ApplyFields goes the other way for a target from a caller, the URL field or the clipboard.
 * Changes end in UserInputChanged, which refreshes the URL field and the accept button. Paths and
 * shares are probed on workers, whose answers come back through the dispatcher and are dropped
 * when outdated or cancelled. fUpdating marks changes made by code. Browse runs one such window
 * and passes its credentials to the store.
 */
#include "searchui/ScanTargetChooser.h"

#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadUtils.h"
#include "concurrency/ThreadingFutures.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/PathRules.h"
#include "foundation/StringUtils.h"
#include "foundation/SysUtils.h"
#include "platform/Exceptions.h"
#include "platform/MountTable.h"
#include "searchui/BalloonHelpButton.h"
#include "services/Debug.h"
#include "services/GlobalContainer.h"
#include "services/Localization.h"
#include "settings/CredentialStore.h"
#include "settings/Options.h"
#include "shellui/ShellBreadCrumbBar.h"
#include "shellui/ShellPixels.h"
#include "shellui/ShellTree.h"
#include "sources/AzureBlobStorage.h"
#include "sources/WebDavStorage.h"
#include "sources/S3Storage.h"
#include "sources/filesystem/FileSystemEnumeratorDrives.h"
#include "sources/filesystem/HierarchicalEnumerator.h"
#include "sources/network/NetworkEnumerators.h"
#include "ui/Clipboard.h"
#include "ui/Dialogs.h"
#include "ui/Form.h"
#include "ui/Resources.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>

namespace norvane {

namespace {

using P = TScanTargetPage;

/// The widest the Drives page's device column starts (at 96 dpi); the
/// drive's path takes the rest.
constexpr int cDeviceColumnMaxWidth = 160;

// The length is passed along because a string_view need not end in a null character. The bytes are
// read as UTF-8, which is also what S() gives back.
QString Q(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

std::string S(const QString& pText) {
  return pText.toStdString();
}

// The enum value doubles as the index into fEntries, fNotices and fPageFields, so these vectors
// need a slot for each page.
size_t IndexOf(TScanTargetPage pPage) {
  return static_cast<size_t>(pPage);
}

/// The mount points of the drive enumerator, each with its mount-table
/// entry where the table has one, and the disk images mounted through FUSE.
std::vector<TScanTargetDrive> DefaultDrives() {
  std::vector<TMountEntry> mounts;
  // A failure is only logged: the drive roots below are still listed, then without the details the
  // table would add.
  if (ReadMountTable(mounts).Failed())
    TDebug::Log("TScanTargetPopup: the mount table cannot be read");
  std::vector<TScanTargetDrive> drives;
  for (const std::string& path : TComputerDriveRoots().GetDriveRoots(false)) {
    TScanTargetDrive drive{path, {}, {}};
    // There is no break, so of several mounts on one point the last in the table wins. With ext4
    // and then tmpfs on /mnt, the row shows tmpfs, the one mounted on top.
    for (const TMountEntry& mount : mounts)
      if (mount.MountPoint == path) {
        drive.FileSystem = mount.FileSystemType;
        drive.Source = mount.Source;
      }
    drives.push_back(std::move(drive));
  }
  // An image's mount point may already be among the drive roots. The path decides, so such a mount
  // gets no second row.
  for (TScanTargetDrive& image : DiskImageMounts(mounts)) {
    const bool listed = std::any_of(drives.begin(), drives.end(), [&](const TScanTargetDrive& d) {
      return d.Path == image.Path;
    });
    if (!listed)
      drives.push_back(std::move(image));
  }
  return drives;
}

std::string DefaultClipboardText() {
  std::shared_ptr<IVellClipboard> clipboard = GetClipboardWithRetry(false);
  return clipboard ? GetClipboardTextWithRetry(*clipboard) : std::string();
}

// Answers true also when the options are not there or cannot be read. UpdateSharepointLogin then
// shows the set-up hint for the Windows account.
bool DefaultAzureRegistrationMissing() {
  try {
    std::shared_ptr<TGlobalOptions> options = TGlobalOptions::GetInstance();
    return !options || options->GetAADApplicationID().empty() ||
           options->GetAADRedirectURI().empty();
  } catch (const Exception& error) {
    TDebug::Log(
        fmt::format("TScanTargetPopup: the sign-in registration cannot be read: {}", error.what()));
    return true;
  }
}

/// A file dialog over images and devices: block devices are system files,
/// which a file dialog hides unless asked.
std::string DefaultChooseDiskImage(QWidget* pOwner) {
  QFileDialog dialog(pOwner, Tr("Choose a disk image or device"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setFilter(dialog.filter() | QDir::System | QDir::Hidden);
  // The masks are separated by semicolons, while Qt expects the patterns in the parentheses of a
  // name filter separated by spaces: "*.a;*.b" becomes "(*.a *.b)".
  QStringList masks = Q(cDiskImageMasks).split(QLatin1Char(';'));
  dialog.setNameFilters({Tr("Disk images (%1)").arg(masks.join(QLatin1Char(' '))),
                         Tr("Disk images and devices (*)")});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return {};
  return dialog.selectedFiles().front().toStdString();
}

/// Lists the share's folder through the enumerator factory: what reads the
/// location later, so that a wrong password, a server that is down or a
/// share that is not there shows here, not after the window closed.
std::string DefaultShareProblem(const std::string& pPath) {
  try {
    std::shared_ptr<IHierarchicalEnumerator> folder =
        THierarchicalEnumeratorFactory::CreateForPath(pPath, {}, false);
    if (!folder)
      return FormatPlaceholders1(Translate("\"{0}\" cannot be searched: no source reads it."),
                                 pPath);
    // The entry itself is ignored; what counts is whether asking for it throws. The text of the
    // exception becomes the answer, and an empty answer means to ApplyShareProblem that the share
    // can be used.
    folder->Next();
    return {};
  } catch (const std::exception& error) {
    return error.what();
  }
}

void DefaultShowHelpTopic(int pTopic) {
  TDialog::OpenUrl(
      HelpAddressFor(TSystem::GetExecutingDir(), TLocalization::GetCurrentLanguage(), pTopic));
}

QLineEdit* NewEdit(QWidget* pParent, const char* pName, bool pPassword = false,
                   const QString& pTip = {}) {
  auto* edit = new QLineEdit(pParent);
  edit->setObjectName(QString::fromLatin1(pName));
  if (pPassword)
    edit->setEchoMode(QLineEdit::Password);
  if (!pTip.isEmpty())
    edit->setToolTip(pTip);
  return edit;
}

/// A help button that shows its text in a balloon at its right for
/// pDurationMs, 50 characters a line; one balloon of the window at a time.
TVellBalloonHelpButton* NewBalloonButton(QWidget* pParent, const char* pName, const QString& pText,
                                         int pDurationMs) {
  auto* button = new TVellBalloonHelpButton(pParent);
  button->setObjectName(QString::fromLatin1(pName));
  button->SetBalloonHelpText(pText);
  button->SetBalloonHelpDuration(pDurationMs);
  button->SetBalloonHelpPosition(THintPosition::Right);
  button->SetBallonHelpMargin(5);
  button->SetBalloonHelpMaxWidth(50);
  // pParent is the Qt parent of the button and so outlives this callback. The window is looked up
  // at the click, which also finds balloon buttons that were created after this one.
  button->BeforeOnClick = [pParent](TVellBalloonHelpButton& pSender) {
    for (TVellBalloonHelpButton* other : pParent->window()->findChildren<TVellBalloonHelpButton*>())
      if (other != &pSender)
        other->CloseBalloonHelp();
  };
  return button;
}

// TrNoop marks the text for translation without translating it; Tr does that when
// BuildSharepointPage uses it, once the language is known.
const char* const cLoginBalloon = TrNoop(
    "If you select \"Windows account\", an attempt will be made to log in to Sharepoint using "
    "the credentials you used to log in to your PC.\n\nThe \"User name\" option allows you to "
    "log in explicitly using the credentials for your SharePoint Online account.\n\n"
    "User-independent login to SharePoint is done via certificate-based authentication.");

} // namespace

// Picks the mounts whose source is itself an image file. The type must be exactly "fuse", the
// source an absolute path to a regular file and the mount point a directory. Type "fuse" with the
// source "/data/disk.img" can pass, while "fuse.sshfs" fails the first test.
std::vector<TScanTargetDrive> DiskImageMounts(const std::vector<TMountEntry>& pMounts) {
  std::vector<TScanTargetDrive> images;
  for (size_t i = 0; i < pMounts.size(); ++i) {
    const TMountEntry& mount = pMounts[i];
    if (mount.FileSystemType != "fuse" || !mount.Source.starts_with("/"))
      continue;
    bool hidden = false;
    // A later mount on the same point covers this one, and its path would lead to other content.
    // With two images mounted on /mnt, only the later entry can be listed.
    for (size_t j = i + 1; j < pMounts.size() && !hidden; ++j)
      hidden = pMounts[j].MountPoint == mount.MountPoint;
    std::error_code error;
    // The overloads with an error code do not throw for a path that cannot be examined; it counts
    // as no file or no directory. A hidden mount is sorted out before the disk is asked.
    if (hidden || !std::filesystem::is_regular_file(mount.Source, error) ||
        !std::filesystem::is_directory(mount.MountPoint, error))
      continue;
    images.push_back({mount.MountPoint, mount.FileSystemType, mount.Source});
  }
  return images;
}

/// The four fields and the save box of SSH, Amazon S3 and Azure Blob Storage.
struct TScanTargetPopup::TRemotePage {
  // The pointers do not own the widgets: BuildRemotePage fills them in, and Qt deletes the widgets
  // with the window. Read and Write need that filling first, as they test no pointer for null.
  QLineEdit* Server = nullptr;
  QLineEdit* Path = nullptr;
  QLineEdit* UserName = nullptr;
  QLineEdit* Password = nullptr;
  QCheckBox* Save = nullptr;

  TRemoteTargetFields Read() const {
    return {S(Server->text()), S(Path->text()), S(UserName->text()), S(Password->text()),
            Save->isChecked()};
  }
  // Writes the four texts but not the save box, which keeps the state the user gave it when a
  // target is shown in the page.
  void Write(const TRemoteTargetFields& pFields) const {
    Server->setText(Q(pFields.Server));
    Path->setText(Q(pFields.Path));
    UserName->setText(Q(pFields.UserName));
    Password->setText(Q(pFields.Password));
  }
};

// State shared by the window and its workers. Both hold it through a shared_ptr, so a worker that
// finishes after the window is gone still finds a valid lock and token. Path is the latest folder
// asked for and not yet applied; empty means that none is on its way.
struct TScanTargetPopup::TFolderRequest {
  std::mutex Lock;
  std::string Path; // Guarded by Lock.
  const std::shared_ptr<ICancellationToken> Token = TCancellationToken::Construct();
};

// --- construction ------------------------------------------------------------------------

TScanTargetPopup::TScanTargetPopup(QWidget* pParent, TServices pServices)
    : QDialog(pParent), fServices(std::move(pServices)) {
  // Each service the caller left empty gets its default here, so the later code can call them
  // without testing. This must come before BuildWindow, which already asks for the drives and for
  // the sign-in registration.
  if (!fServices.SupportedProtocols)
    fServices.SupportedProtocols = [] {
      std::vector<std::string> protocols;
      THierarchicalEnumeratorFactory::GetKnownEnumeratorsProtocols(protocols);
      return protocols;
    };
  if (!fServices.Drives)
    fServices.Drives = DefaultDrives;
  if (!fServices.ClipboardText)
    fServices.ClipboardText = DefaultClipboardText;
  if (!fServices.AzureRegistrationMissing)
    fServices.AzureRegistrationMissing = DefaultAzureRegistrationMissing;
  if (!fServices.ShowHelpTopic)
    fServices.ShowHelpTopic = DefaultShowHelpTopic;
  if (!fServices.AvailableMailBoxes)
    fServices.AvailableMailBoxes = [] { return std::vector<std::string>(); };
  if (!fServices.ChooseDiskImage)
    fServices.ChooseDiskImage = DefaultChooseDiskImage;
  if (!fServices.ShareProblem)
    fServices.ShareProblem = DefaultShareProblem;
  setObjectName(QStringLiteral("ScanTargetPopup"));
  fProtocols.Supported = fServices.SupportedProtocols();
  // One slot per page, indexed by IndexOf. The drives and folder pages have no notice and no
  // separate fields, so their slots in fNotices and fPageFields stay null.
  fEntries.assign(ScanTargetPages().size(), nullptr);
  fNotices.assign(ScanTargetPages().size(), nullptr);
  fPageFields.assign(ScanTargetPages().size(), nullptr);
  fFolderRequest = std::make_shared<TFolderRequest>();
  // Looking at a path may block (a network mount that does not answer):
  // that happens on a worker, the tree follows on the GUI thread. Only the
  // shared request and the token are touched there; the window is reached
  // on the GUI thread after the token said it still lives.
  std::shared_ptr<TFolderRequest> request = fFolderRequest;
  fFolderSelection = std::make_shared<TUpdateAggregator>(
      [this, request] {
        // The path is copied and the lock released before the disk is asked. A mount that hangs
        // would otherwise also block the GUI thread, which takes the same lock in PendingFolder
        // whenever Fields() gets that far.
        std::string path;
        {
          std::lock_guard lock(request->Lock);
          path = request->Path;
        }
        // The path is empty when the user chose something else before the worker came to run; then
        // there is nothing left to look up.
        if (path.empty() || request->Token->IsCancellationRequested())
          return;
        std::error_code error;
        const bool found = std::filesystem::exists(ExpandPathVariables(path), error);
        // The test and the use of the window happen in one go on the GUI thread, where the
        // destructor also cancels the token. The window therefore cannot vanish between the two.
        TDispatcher::Queue([this, request, path, found] {
          if (!request->Token->IsCancellationRequested())
            ApplyRequestedFolder(path, found);
        });
      },
      true, 100, true);
  BuildWindow();
  // With false the remote entries stay hidden until showEvent. They are not hidden again once
  // shown, and the caller may still narrow the protocols before the window appears.
  UpdateProtocolVisibility(false);
  ShowPage(P::stpDrives);
  // A large desktop font needs more room than the chooser's size: the
  // window grows until every page's labels and fields fit.
  resize(size().expandedTo(sizeHint()));
}

// The token is cancelled first, so answers already queued for the GUI thread leave the window
// alone. The share checks of ChooseShare test the same token.
TScanTargetPopup::~TScanTargetPopup() {
  fFolderRequest->Token->Cancel();
  fFolderSelection->Dispose();
}

// Creates the widgets of all pages at once, because Fields() reads every page whichever one is in
// front. Only the folder tree's content waits, for InitializeFolderTree.
void TScanTargetPopup::BuildWindow() {
  setWindowTitle(Tr("Select a search location"));
  resize(ScaleToControlDpi(this, 566), ScaleToControlDpi(this, 554));
  setMinimumSize(ScaleToControlDpi(this, 400), ScaleToControlDpi(this, 200));
  const int gap = ScaleToControlDpi(this, 8);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(gap, gap, gap, gap);
  outer->setSpacing(gap);

  // The sources on the left.
  auto* navigation = new QWidget(this);
  navigation->setObjectName(QStringLiteral("NavigationPanel"));
  // A lower bound: the loop below widens the panel to the widest entry, and the width is fixed
  // after the loop.
  int navigationWidth = ScaleToControlDpi(this, 150);
  auto* entries = new QVBoxLayout(navigation);
  entries->setContentsMargins(0, 0, 0, 0);
  entries->setSpacing(ScaleToControlDpi(this, 2));
  fNavigation = new QButtonGroup(this);
  fNavigation->setExclusive(true);
  const int icon = ScaleToControlDpi(this, 24);
  for (const TScanTargetPageInfo& info : ScanTargetPages()) {
    auto* entry = new QToolButton(navigation);
    entry->setObjectName(Q(info.EntryName));
    entry->setText(Tr(info.Caption));
    entry->setIcon(ProgramImage(info.Image));
    entry->setIconSize(QSize(icon, icon));
    entry->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    entry->setCheckable(true);
    entry->setAutoRaise(true);
    entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    entry->setMinimumHeight(ScaleToControlDpi(this, 36));
    // The file-system pages are always there; a remote one once visible.
    entry->setVisible(info.Protocol.empty());
    // The button's id is the page's enum value, which the idClicked handler casts back. That
    // signal comes from clicks and not from setChecked, so ShowPage can check an entry without
    // calling itself.
    fNavigation->addButton(entry, static_cast<int>(info.Page));
    entries->addWidget(entry);
    fEntries[IndexOf(info.Page)] = entry;
    // Wide enough for the longest caption in the desktop's font.
    navigationWidth = std::max(navigationWidth, entry->sizeHint().width());
  }
  navigation->setFixedWidth(navigationWidth);
  entries->addStretch(1);
  connect(fNavigation, &QButtonGroup::idClicked, this,
          [this](int pId) { ShowPage(static_cast<TScanTargetPage>(pId)); });
  outer->addWidget(navigation);

  // Title, pages and the bottom row on the right.
  auto* right = new QVBoxLayout;
  right->setSpacing(gap);
  auto* titleRow = new QHBoxLayout;
  fTitle = new QLabel(windowTitle(), this);
  fTitle->setObjectName(QStringLiteral("TitleLabel"));
  QFont font = fTitle->font();
  font.setPixelSize(ScaleToControlDpi(this, 16));
  fTitle->setFont(font);
  titleRow->addWidget(fTitle, 1);
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("CloseButton"));
  close->setIcon(ProgramImage("Delete"));
  close->setAutoRaise(true);
  close->setToolTip(Tr("Close"));
  // Closing by this button counts as cancelling: Browse then answers an empty URL.
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  titleRow->addWidget(close);
  right->addLayout(titleRow);

  fPages = new QStackedWidget(this);
  fPages->setObjectName(QStringLiteral("MainPanel"));
  // Pages must be added in the order of TScanTargetPage, since ShowPage and CurrentPage cast
  // between the enum value and the index in the stack. A page put elsewhere would show up under
  // another page's entry.
  fPages->addWidget(BuildDrivesPage());
  fPages->addWidget(BuildDirectoryPage());
  fPages->addWidget(PageOrNotice(P::stpOutlook, BuildOutlookPage()));
  fPages->addWidget(PageOrNotice(P::stpSharepoint, BuildSharepointPage()));
  // The three records must exist before BuildRemotePage runs, which dereferences the one of its
  // page and stores the new widgets there.
  fS3 = std::make_unique<TRemotePage>();
  fAzure = std::make_unique<TRemotePage>();
  fSSH = std::make_unique<TRemotePage>();
  fPages->addWidget(PageOrNotice(
      P::stpS3, BuildRemotePage(P::stpS3,
                                {TrNoop("Bucket &name:"), TrNoop("&Prefix (optional):"),
                                 TrNoop("A&ccess key:"), TrNoop("Sec&ret access key:")},
                                TrNoop("Enter the password here"))));
  fPages->addWidget(PageOrNotice(
      P::stpAzure,
      BuildRemotePage(P::stpAzure,
                      {TrNoop("Container &name:"), TrNoop("Virtual directory &prefix (optional):"),
                       TrNoop("Sto&rage account name:"), TrNoop("A&ccess key:")},
                      TrNoop("Enter the access key here"))));
  fPages->addWidget(
      PageOrNotice(P::stpSSH, BuildRemotePage(P::stpSSH,
                                              {TrNoop("Server &name:"), TrNoop("&Path (optional):"),
                                               TrNoop("&Username:"), TrNoop("Passw&ord:")},
                                              TrNoop("Enter the password here"))));
  fPages->addWidget(PageOrNotice(P::stpWebdav, BuildWebdavPage()));
  right->addWidget(fPages, 1);

  fURLPanel = new QWidget(this);
  fURLPanel->setObjectName(QStringLiteral("ScanTargetURLPanel"));
  auto* urlRow = new QHBoxLayout(fURLPanel);
  urlRow->setContentsMargins(0, 0, 0, 0);
  auto* urlLabel = new QLabel(Tr("Selected scan location:"), fURLPanel);
  fURLEdit = NewEdit(fURLPanel, "ScanTargetURLEdit");
  urlLabel->setBuddy(fURLEdit);
  urlRow->addWidget(urlLabel);
  urlRow->addWidget(fURLEdit, 1);
  // Hidden unless a caller asks for it through SetURLInputFieldVisible. UserInputChanged leaves
  // the field alone as long as the panel is hidden.
  fURLPanel->hide();
  // textEdited comes from typing only, so the text that UserInputChanged writes into the field
  // does not come back as input.
  connect(fURLEdit, &QLineEdit::textEdited, this, [this] { URLEditChanged(); });
  right->addWidget(fURLPanel);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  // Created after the pages. Until then UserInputChanged returns at once, so signals sent while
  // the pages are being filled do not read widgets that do not exist yet.
  fScanNow = new QPushButton(Tr("Scan Now"), this);
  fScanNow->setObjectName(QStringLiteral("ScanNowButton"));
  fScanNow->setIcon(ProgramImage("Play"));
  fScanNow->setDefault(true);
  connect(fScanNow, &QPushButton::clicked, this, [this] {
    // A path typed but not entered counts as entered: one that is not there
    // is said so and adds nothing.
    if (CurrentPage() == TScanTargetPage::stpDirectory && fFolderPathTyped && !TakeTypedFolder())
      return;
    accept();
  });
  buttons->addWidget(fScanNow);
  right->addLayout(buttons);
  outer->addLayout(right, 1);
}

// Puts the notice and the fields of a page into one card and records both by page.
// UpdateProtocolVisibility then shows one of the two, depending on whether the source is
// available.
QWidget* TScanTargetPopup::PageOrNotice(TScanTargetPage pPage, QWidget* pFields) {
  auto* card = new QWidget(this);
  card->setObjectName(Q(ScanTargetPageInfo(pPage).CardName));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* notice = new QLabel(Q(ScanTargetPageNotBuiltText(pPage)), card);
  notice->setObjectName(QStringLiteral("NotBuiltNotice"));
  notice->setWordWrap(true);
  notice->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  notice->setContentsMargins(0, ScaleToControlDpi(this, 8), 0, 0);
  layout->addWidget(notice);
  layout->addWidget(pFields, 1);
  fNotices[IndexOf(pPage)] = notice;
  fPageFields[IndexOf(pPage)] = pFields;
  return card;
}

QWidget* TScanTargetPopup::BuildDrivesPage() {
  auto* card = new QWidget(this);
  card->setObjectName(QStringLiteral("CardDrives"));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(0, 0, 0, 0);
  fDriveList = new QTreeWidget(card);
  fDriveList->setObjectName(QStringLiteral("DriveList"));
  fDriveList->setColumnCount(3);
  fDriveList->setHeaderLabels({Tr("Drive"), Tr("File system"), Tr("Device")});
  fDriveList->setRootIsDecorated(false);
  fDriveList->setSelectionBehavior(QAbstractItemView::SelectRows);
  fDriveList->setSelectionMode(QAbstractItemView::SingleSelection);
  fDriveList->setTextElideMode(Qt::ElideMiddle);
  layout->addWidget(fDriveList);
  connect(fDriveList, &QTreeWidget::currentItemChanged, this, [this] { UserInputChanged(); });
  // A double click ends the window even without a target (the caller then
  // gets an empty one).
  connect(fDriveList, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
  // Comes after the columns and captions are set, because the column widths are measured from
  // them.
  FillDriveList();
  return card;
}

QWidget* TScanTargetPopup::BuildDirectoryPage() {
  auto* card = new QWidget(this);
  card->setObjectName(QStringLiteral("CardDirectory"));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(0, 0, 0, 0);
  fFolderPathEdit = NewEdit(card, "FileSystemBreadCrumbBar");
  fFolderPathEdit->setPlaceholderText(
      Tr("Type a folder or a share (smb://server/share) and press Enter"));
  layout->addWidget(fFolderPathEdit);
  fShareRow = new QWidget(card);
  fShareRow->setObjectName(QStringLiteral("ShareNoticeRow"));
  auto* shareRow = new QHBoxLayout(fShareRow);
  shareRow->setContentsMargins(0, 0, 0, 0);
  fShareIcon = new QLabel(fShareRow);
  shareRow->addWidget(fShareIcon, 0, Qt::AlignTop);
  fShareNotice = new QLabel(fShareRow);
  fShareNotice->setObjectName(QStringLiteral("ShareNotice"));
  fShareNotice->setWordWrap(true);
  fShareNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
  shareRow->addWidget(fShareNotice, 1);
  fShareRow->hide();
  layout->addWidget(fShareRow);
  // The address bar above the tree follows its selection and drives it.
  fBreadCrumbBar = new TVellShellBreadCrumbBar(card);
  // The combo button says what it opens (the bar has no hint of its own).
  fBreadCrumbBar->SetComboButtonHint(Translate("Previous locations"));
  layout->addWidget(fBreadCrumbBar);
  fFolderTree = new TVellShellTree(card);
  fFolderTree->setObjectName(QStringLiteral("FileSystemShellTree"));
  // The chooser picks locations: Delete, rename, cut and drops must not
  // change the disk from here.
  fFolderTree->ReadOnly = true;
  layout->addWidget(fFolderTree, 1);
  // The tree's selection handler sets the bar's path with fUpdating on. Without this test the bar
  // would send that path straight back to the tree as a new selection.
  fBreadCrumbBar->OnPathChanged = [this](const std::string& pPath) {
    if (!fUpdating)
      SelectFolder(pPath);
  };
  // An image can be picked in the tree among the folders, but a device is
  // no row there and an image far from the folders shown is hard to find.
  fDiskImageButton = new QPushButton(Tr("Disk &image or device..."), card);
  fDiskImageButton->setObjectName(QStringLiteral("DiskImageButton"));
  fDiskImageButton->setToolTip(
      Tr("Search an NTFS disk image file or an NTFS device (such as /dev/sdb1) "
         "that is not mounted."));
  // InitializeFolderTree shows the button once it knows that disk images are available.
  fDiskImageButton->setVisible(false);
  layout->addWidget(fDiskImageButton, 0, Qt::AlignLeft);
  connect(fDiskImageButton, &QPushButton::clicked, this, [this] { ChooseDiskImage(); });
  // Typing sets the flag, setText does not. The accept button uses it to take a path that was
  // typed without Enter before the window closes.
  connect(fFolderPathEdit, &QLineEdit::textEdited, this, [this] { fFolderPathTyped = true; });
  connect(fFolderPathEdit, &QLineEdit::returnPressed, this, [this] { TakeTypedFolder(); });
  connect(fFolderTree, &QTreeView::doubleClicked, this, [this](const QModelIndex& pIndex) {
    // A folder opens on a double click; an image is a choice.
    if (TVellShellTreeNode* node = fFolderTree->NodeOf(pIndex); node && !node->IsFolder())
      accept();
  });
  return card;
}

QWidget* TScanTargetPopup::BuildOutlookPage() {
  auto* fields = new QWidget(this);
  auto* form = new QFormLayout(fields);
  fMailBox = new QComboBox(fields);
  fMailBox->setObjectName(QStringLiteral("MailBoxComboBox"));
  // Editable, so that a mailbox the list does not offer can be typed in.
  fMailBox->setEditable(true);
  fMailPath = NewEdit(fields, "MailPathEdit");
  form->addRow(Tr("&Mailbox:"), fMailBox);
  form->addRow(Tr("&Subpath (optional):"), fMailPath);
  connect(fMailBox, &QComboBox::currentTextChanged, this, [this] { UserInputChanged(); });
  connect(fMailPath, &QLineEdit::textChanged, this, [this] { UserInputChanged(); });
  return fields;
}

QWidget* TScanTargetPopup::BuildSharepointPage() {
  auto* fields = new QWidget(this);
  auto* form = new QFormLayout(fields);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

  auto* hostRow = new QHBoxLayout;
  fSharepointHost = NewEdit(fields, "SharepointHostEdit");
  fSharepointHost->setPlaceholderText(QStringLiteral("https://contoso.sharepoint.com"));
  hostRow->addWidget(fSharepointHost, 1);
  hostRow->addWidget(NewBalloonButton(fields, "PathBallonHelpButton",
                                      Tr("Enter your Sharepoint Online path here for "
                                         "example by copying a path from your web "
                                         "browser."),
                                      5000));
  // Kept as a member because SetSharepointPathRowHidden changes its text when the field takes the
  // whole address.
  fSharepointHostLabel = new QLabel(Tr("Server &name:"), fields);
  fSharepointHostLabel->setBuddy(fSharepointHost);
  form->addRow(fSharepointHostLabel, hostRow);

  // The row is a widget and not a bare layout, so that one setVisible call hides all it holds. The
  // user and password rows below are built the same way.
  fSharepointPathRow = new QWidget(fields);
  auto* pathRow = new QHBoxLayout(fSharepointPathRow);
  pathRow->setContentsMargins(0, 0, 0, 0);
  fSharepointPath = NewEdit(fSharepointPathRow, "SharepointPathEdit");
  pathRow->addWidget(fSharepointPath);
  fSharepointPathLabel = new QLabel(Tr("&Path (optional):"), fields);
  fSharepointPathLabel->setBuddy(fSharepointPath);
  form->addRow(fSharepointPathLabel, fSharepointPathRow);

  // One choice a line: three beside each other do not fit the page's width.
  auto* loginRow = new QHBoxLayout;
  auto* choices = new QVBoxLayout;
  choices->setSpacing(ScaleToControlDpi(this, 2));
  fLoginWindows = new QRadioButton(Tr("My &Windows account"), fields);
  fLoginWindows->setObjectName(QStringLiteral("LoginWindowsAccount"));
  fLoginWindows->setProperty("helpContext", 650);
  fLoginUser = new QRadioButton(Tr("Use&r name"), fields);
  fLoginUser->setObjectName(QStringLiteral("LoginUserName"));
  fLoginCertificate = new QRadioButton(Tr("Cer&tificate"), fields);
  fLoginCertificate->setObjectName(QStringLiteral("LoginCertificate"));
  fLoginWindows->setChecked(true);
  choices->addWidget(fLoginWindows);
  choices->addWidget(fLoginUser);
  choices->addWidget(fLoginCertificate);
  loginRow->addLayout(choices);
  loginRow->addStretch(1);
  loginRow->addWidget(NewBalloonButton(fields, "LoginBallonHelpButton", Tr(cLoginBalloon), 10000),
                      0, Qt::AlignTop);
  form->addRow(Tr("Login with:"), loginRow);

  fFurtherInfo =
      new QLabel(Tr("In order to authenticate with your Windows account, you first need set up "
                    "your Azure Active Directory. Please contact your administrator.<br>"
                    "<a href=\"help:650\">Further assistance</a> is available in the help."),
                 fields);
  fFurtherInfo->setObjectName(QStringLiteral("LinkLabelFurtherInfo"));
  fFurtherInfo->setWordWrap(true);
  fFurtherInfo->setTextFormat(Qt::RichText);
  connect(fFurtherInfo, &QLabel::linkActivated, this,
          [this](const QString&) { fServices.ShowHelpTopic(650); });
  form->addRow(fFurtherInfo);

  // The certificate path and the user name share this row and its label; UpdateSharepointLogin
  // shows one of the two fields and changes the label to match.
  fSharepointUserRow = new QWidget(fields);
  auto* userRow = new QHBoxLayout(fSharepointUserRow);
  userRow->setContentsMargins(0, 0, 0, 0);
  fSharepointCertificate = NewEdit(fSharepointUserRow, "SharepointCertificateFilePathEdit");
  fSharepointCertificate->setPlaceholderText(QStringLiteral("*.pfx"));
  fSharepointUser = NewEdit(fSharepointUserRow, "SharepointUserNameEdit", false,
                            Tr("Enter the user name and domain here"));
  userRow->addWidget(fSharepointCertificate);
  userRow->addWidget(fSharepointUser);
  fSharepointUserLabel = new QLabel(Tr("&User name:"), fields);
  fSharepointUserLabel->setBuddy(fSharepointUser);
  form->addRow(fSharepointUserLabel, fSharepointUserRow);

  fSharepointPasswordRow = new QWidget(fields);
  auto* passwordRow = new QHBoxLayout(fSharepointPasswordRow);
  passwordRow->setContentsMargins(0, 0, 0, 0);
  fSharepointPassword = NewEdit(fSharepointPasswordRow, "SharepointPasswordEdit", true,
                                Tr("Enter the password here"));
  passwordRow->addWidget(fSharepointPassword);
  fSharepointPasswordLabel = new QLabel(Tr("Passw&ord:"), fields);
  fSharepointPasswordLabel->setBuddy(fSharepointPassword);
  form->addRow(fSharepointPasswordLabel, fSharepointPasswordRow);

  fSharepointSave = new QCheckBox(Tr("Save these credentials for future usage"), fields);
  fSharepointSave->setObjectName(QStringLiteral("SharepointSaveCredentialsCheckBox"));
  // Saving is on from the start here, while the boxes of the SSH, S3, Azure and WebDAV pages start
  // unchecked.
  fSharepointSave->setChecked(true);
  fSiteCollections = new QCheckBox(Tr("Scan all SharePoint Site &Collections"), fields);
  fSiteCollections->setObjectName(QStringLiteral("SharePointSideCollectionsCheckBox"));
  form->addRow(fSharepointSave);
  form->addRow(fSiteCollections);

  for (QLineEdit* edit : {fSharepointHost, fSharepointPath, fSharepointUser, fSharepointCertificate,
                          fSharepointPassword})
    connect(edit, &QLineEdit::textChanged, this, [this] { UserInputChanged(); });
  connect(fSiteCollections, &QCheckBox::toggled, this, [this] { UserInputChanged(); });
  for (QRadioButton* button : {fLoginWindows, fLoginUser, fLoginCertificate})
    connect(button, &QRadioButton::toggled, this, [this](bool pOn) {
      // A change of the choice toggles two buttons, the old one off and the new one on. Only the
      // second counts, so the rows are updated once and after both buttons have their new state.
      if (pOn) {
        UpdateSharepointLogin();
        UserInputChanged();
      }
    });
  // The Windows account was checked before the handlers were connected, so the rows are brought in
  // line with it once by hand.
  UpdateSharepointLogin();
  return fields;
}

// Builds the common form of the SSH, S3 and Azure pages and stores its widgets in the page's
// record. pLabels needs four captions in the order server, path, user name, password.
QWidget* TScanTargetPopup::BuildRemotePage(TScanTargetPage pPage,
                                           const std::vector<std::string>& pLabels,
                                           const std::string& pPasswordTip) {
  // Whatever is neither SSH nor S3 ends up at the Azure record, so the method must not be called
  // for other pages.
  TRemotePage& page = pPage == P::stpSSH ? *fSSH : pPage == P::stpS3 ? *fS3 : *fAzure;
  auto* fields = new QWidget(this);
  auto* form = new QFormLayout(fields);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  // Leaves out the first four characters of the card's name, the length of "Card". A card named
  // "CardXyz" would give fields named "XyzServerEdit", "XyzPathEdit" and so on.
  const std::string stem(ScanTargetPageInfo(pPage).CardName.substr(4));
  page.Server = NewEdit(fields, (stem + "ServerEdit").c_str());
  page.Path = NewEdit(fields, (stem + "PathEdit").c_str());
  page.UserName = NewEdit(fields, (stem + "UserNameEdit").c_str());
  page.Password = NewEdit(fields, (stem + "PasswordEdit").c_str(), true, Tr(pPasswordTip));
  page.Server->setObjectName(Q(stem + "ServerEdit"));
  page.Path->setObjectName(Q(stem + "PathEdit"));
  page.UserName->setObjectName(Q(stem + "UserNameEdit"));
  page.Password->setObjectName(Q(stem + "PasswordEdit"));
  // The order must match pLabels: the loop pairs edit and caption by index, and the caption's
  // access key moves the focus to its buddy.
  QLineEdit* edits[] = {page.Server, page.Path, page.UserName, page.Password};
  for (size_t i = 0; i < 4; ++i) {
    auto* label = new QLabel(Tr(pLabels[i]), fields);
    label->setBuddy(edits[i]);
    form->addRow(label, edits[i]);
    connect(edits[i], &QLineEdit::textChanged, this, [this] { UserInputChanged(); });
  }
  page.Save = new QCheckBox(Tr("Save these credentials for future usage"), fields);
  page.Save->setObjectName(Q(stem + "SaveCredentialsCheckBox"));
  form->addRow(page.Save);
  return fields;
}

QWidget* TScanTargetPopup::BuildWebdavPage() {
  auto* fields = new QWidget(this);
  auto* form = new QFormLayout(fields);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  fWebdavServer = NewEdit(fields, "WebdavServerEdit");
  fWebdavServer->setPlaceholderText(QStringLiteral("https://example.com/webdav"));
  fWebdavPath = NewEdit(fields, "WebdavPathEdit");
  // Many servers ask for a sign-in (basic or digest): the credentials go
  // to the secret service as those of the other remote pages do.
  fWebdavUserName = NewEdit(fields, "WebdavUserNameEdit");
  fWebdavPassword = NewEdit(fields, "WebdavPasswordEdit", true, Tr("Enter the password here"));
  form->addRow(Tr("Server &name:"), fWebdavServer);
  form->addRow(Tr("&Path (optional):"), fWebdavPath);
  form->addRow(Tr("&Username:"), fWebdavUserName);
  form->addRow(Tr("Passw&ord:"), fWebdavPassword);
  fWebdavSave = new QCheckBox(Tr("Save these credentials for future usage"), fields);
  fWebdavSave->setObjectName(QStringLiteral("WebdavSaveCredentialsCheckBox"));
  form->addRow(fWebdavSave);
  // One handler serves the four fields. It reads the page anew, so it does not need to know which
  // of them changed.
  for (QLineEdit* edit : {fWebdavServer, fWebdavPath, fWebdavUserName, fWebdavPassword})
    connect(edit, &QLineEdit::textChanged, this, [this] { UserInputChanged(); });
  return fields;
}

// --- the sources -------------------------------------------------------------------------

void TScanTargetPopup::SetVisibleProtocols(std::vector<std::string> pProtocols) {
  fProtocols.Visible = std::move(pProtocols);
  // Before the first showing isVisible() is false, so this updates the notices and fields but adds
  // no entries yet; showEvent does that with the final list.
  UpdateProtocolVisibility(isVisible());
}

void TScanTargetPopup::UpdateProtocolVisibility(bool pShowEntries) {
  // Asked again at each call, so a source registered since the last one is taken into account.
  fProtocols.Supported = fServices.SupportedProtocols();
  for (const TScanTargetPageInfo& info : ScanTargetPages()) {
    if (info.Protocol.empty())
      continue;
    // An entry shows once its source is built in and may be shown (from the
    // first show on: entries are never hidden again); a page whose source is
    // not built in, reached only by a target given to the window, says so
    // in place of its fields.
    if (pShowEntries && fProtocols.IsAvailable(info.Protocol))
      fEntries[IndexOf(info.Page)]->setVisible(true);
    const bool available = fProtocols.IsAvailable(info.Protocol);
    fNotices[IndexOf(info.Page)]->setVisible(!available);
    fPageFields[IndexOf(info.Page)]->setVisible(available);
  }
}

// Uses at(), so a value outside the known pages throws instead of reading past the vector.
QToolButton* TScanTargetPopup::NavigationEntry(TScanTargetPage pPage) const {
  return fEntries.at(IndexOf(pPage));
}

QLabel* TScanTargetPopup::NotBuiltNotice(TScanTargetPage pPage) const {
  QLabel* notice = fNotices.at(IndexOf(pPage));
  // isHidden tells whether the notice itself was hidden. isVisible would also be false while
  // another page is in front or the window is not shown yet.
  return notice && !notice->isHidden() ? notice : nullptr;
}

// Gives the box of a page that takes credentials and nullptr for the drives, folder and mail
// pages, which have none.
QCheckBox* TScanTargetPopup::SaveCredentialsBox(TScanTargetPage pPage) const {
  switch (pPage) {
  case P::stpSharepoint:
    return fSharepointSave;
  case P::stpSSH:
    return fSSH->Save;
  case P::stpS3:
    return fS3->Save;
  case P::stpAzure:
    return fAzure->Save;
  case P::stpWebdav:
    return fWebdavSave;
  default:
    return nullptr;
  }
}

// Gives the text fields of a page in form order; for the remote pages that is server, path, user
// name, password. SharePoint's certificate field is not among them, and the drives page has none.
std::vector<QLineEdit*> TScanTargetPopup::PageEdits(TScanTargetPage pPage) const {
  switch (pPage) {
  case P::stpSSH:
  case P::stpS3:
  case P::stpAzure: {
    const TRemotePage& page = pPage == P::stpSSH ? *fSSH : pPage == P::stpS3 ? *fS3 : *fAzure;
    return {page.Server, page.Path, page.UserName, page.Password};
  }
  case P::stpSharepoint:
    return {fSharepointHost, fSharepointPath, fSharepointUser, fSharepointPassword};
  case P::stpWebdav:
    return {fWebdavServer, fWebdavPath, fWebdavUserName, fWebdavPassword};
  case P::stpOutlook:
    return {fMailPath};
  case P::stpDirectory:
    return {fFolderPathEdit};
  default:
    return {};
  }
}

// ApplyFields uses the answer without a null test, so a new kind of login needs its own case here.
QRadioButton* TScanTargetPopup::SharepointLoginButton(TSharepointLogin pLogin) const {
  switch (pLogin) {
  case TSharepointLogin::slWindowsAccount:
    return fLoginWindows;
  case TSharepointLogin::slUserName:
    return fLoginUser;
  case TSharepointLogin::slCertificate:
    return fLoginCertificate;
  }
  return nullptr;
}

// --- options of the callers --------------------------------------------------------------

void TScanTargetPopup::SetURLInputFieldVisible(bool pVisible) {
  fURLPanel->setVisible(pVisible);
  // Fills the field as soon as it appears, since UserInputChanged skipped it while it was hidden.
  UserInputChanged();
}

void TScanTargetPopup::SetSiteCollectionsHidden(bool pHidden) {
  fSiteCollections->setVisible(!pHidden);
}

void TScanTargetPopup::SetSharepointPathRowHidden(bool pHidden) {
  // The choice is kept in a flag because Fields() has to report it. The row's own isVisible would
  // be false whenever another page is in front.
  fSharepointPathRowHidden = pHidden;
  fSharepointPathRow->setVisible(!pHidden);
  fSharepointPathLabel->setVisible(!pHidden);
  fSharepointHostLabel->setText(pHidden ? Tr("Sharepoint path:") : Tr("Server &name:"));
  fSharepointHost->setPlaceholderText(
      pHidden ? QStringLiteral("https://contoso.sharepoint.com/sites/Team/Shared Documents")
              : QStringLiteral("https://contoso.sharepoint.com"));
}

void TScanTargetPopup::SetDialogTitle(const std::string& pTitle) {
  setWindowTitle(Q(pTitle));
  fTitle->setText(Q(pTitle));
}

void TScanTargetPopup::SetAcceptCaption(const std::string& pCaption) {
  fScanNow->setText(Q(pCaption));
}

// --- pages -------------------------------------------------------------------------------

TScanTargetPage TScanTargetPopup::CurrentPage() const {
  return static_cast<TScanTargetPage>(fPages->currentIndex());
}

// Brings a page to the front and prepares it: the folder tree and the mailboxes are filled when
// first needed, and the SharePoint rows are updated. The refresh at the end comes last, so that
// the button and the URL field follow the new page.
void TScanTargetPopup::ShowPage(TScanTargetPage pPage) {
  fPages->setCurrentIndex(static_cast<int>(pPage));
  if (QToolButton* entry = NavigationEntry(pPage)) {
    // A target given to the window can lead to a page whose entry is still hidden; the entry then
    // appears, so that the navigation shows where the user is.
    entry->setVisible(true);
    entry->setChecked(true);
  }
  if (pPage == P::stpDirectory)
    InitializeFolderTree();
  if (pPage == P::stpOutlook)
    FillMailBoxes();
  if (pPage == P::stpSharepoint)
    UpdateSharepointLogin();
  UserInputChanged();
}

void TScanTargetPopup::FillDriveList() {
  fDriveList->clear();
  for (const TScanTargetDrive& drive : fServices.Drives()) {
    auto* row = new QTreeWidgetItem(fDriveList);
    row->setText(0, Q(drive.Path));
    row->setText(1, Q(drive.FileSystem));
    row->setText(2, Q(drive.Source));
    row->setIcon(0, ShellItemIcon("drive-harddisk"));
    // Fields() and SelectDrive read the path from here and not from the text of the column.
    row->setData(0, Qt::UserRole, Q(drive.Path));
    for (int column = 0; column < 3; ++column)
      row->setToolTip(column, row->text(column));
  }
  // A long mount path pushed the device out of sight behind a scroll bar,
  // and a longer translation of a caption ("Périphérique") was cut: the
  // file system and the device take what their captions and values need
  // (the device up to a cap, its value shortened in the middle), the drive
  // the room left, its paths shortened in the middle where they differ
  // least. Nothing scrolls sideways while the captions fit.
  QHeaderView* header = fDriveList->header();
  // The first column takes the spare room. A stretching last section would compete with it for
  // that room and undo the width set below.
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  fDriveList->resizeColumnToContents(1);
  fDriveList->resizeColumnToContents(2);
  // The caption's width is the lower bound, even above the cap. At 96 dpi, content of 300 pixels
  // with a caption of 60 gives 160, content of 90 gives 90, and a caption of 190 gives 190
  // whatever the content needs.
  fDriveList->setColumnWidth(
      2, std::max(header->sectionSizeHint(2),
                  std::min(fDriveList->columnWidth(2), ScaleToControlDpi(this, cDeviceColumnMaxWidth))));
}

// Sets up the tree on first use, which spares windows that never show folders the work. Methods
// that select something in the tree call it first, and repeated calls return at once.
void TScanTargetPopup::InitializeFolderTree() {
  if (fFolderTreeInitialized)
    return;
  // Set before the tree is touched: the selection made below can lead through UserInputChanged
  // into Fields(), which reads the tree only when this flag is on.
  fFolderTreeInitialized = true;
  // Decided once. Protocols must therefore be set before the folder page is first used; Browse
  // does so before it shows the initial target.
  fImagesOffered = fProtocols.IsAvailable("vdisk:");
  fDiskImageButton->setVisible(fImagesOffered);
  fFolderTree->SetShowHidden(true);
  if (fImagesOffered) {
    // Disk images can be chosen as well as folders.
    fFolderTree->SetShowFiles(true);
    fFolderTree->SetFilter(std::string(cDiskImageMasks));
  }
  // Runs for the user's clicks and for selections made by code. Only the former, with fUpdating
  // off, drop the pending path, the chosen image and the share; the address bar and the accept
  // button follow in both cases.
  fFolderTree->OnSelectionChanged = [this](const std::string& pPath) {
    if (!fUpdating) {
      // The user's own choice replaces one still on its way.
      {
        // With the stored path gone, ApplyRequestedFolder finds that it differs from its own and
        // drops the late answer.
        std::lock_guard lock(fFolderRequest->Lock);
        fFolderRequest->Path.clear();
      }
      fChosenImage.clear();
      ForgetShare();
      fFolderPathEdit->setText(Q(pPath));
    }
    // The old value is restored instead of false, because the handler may run inside a change that
    // has set the flag already. Clearing it here would make the rest of that change look like user
    // input. The same pattern is used throughout this class.
    const bool updating = fUpdating;
    fUpdating = true;
    fBreadCrumbBar->SetPath(pPath);
    fUpdating = updating;
    UserInputChanged();
  };
  // The desktop's places at the top, as a file manager's side bar has them:
  // the home folder (open), the file system and each drive of its own. The
  // system's drive is selected; that is no choice of the user's.
  const bool updating = fUpdating;
  fUpdating = true;
  fFolderTree->ClearRoots();
  fFolderTree->SetMultipleRoots(TMultipleRoots::mrAuto);
  fFolderTree->SetSelectedFolder(TSystem::SystemRootDrive());
  fUpdating = updating;
}

// Selects a folder, or an image file where images are offered, and returns false without changing
// the selection for anything else, such as an empty or missing path. It asks the disk on the
// calling thread, so a path that may block goes through RequestFolderSelection first.
bool TScanTargetPopup::SelectFolder(const std::string& pPath) {
  InitializeFolderTree();
  std::string path = pPath;
  // Trailing slashes go, but the root keeps its own: "/home/user//" becomes "/home/user" and "/"
  // stays "/".
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  std::error_code error;
  bool image = false;
  if (!std::filesystem::is_directory(path, error)) {
    // The masks are matched against the file name alone, so "/data/a.img" is tested as "a.img" and
    // the names of its folders play no part.
    image = fImagesOffered && std::filesystem::is_regular_file(path, error) &&
            QDir::match(Q(cDiskImageMasks).split(QLatin1Char(';')),
                        Q(std::filesystem::path(path).filename().string()));
    if (!image)
      return false;
  }
  // The folders on the way are listed by a worker; until they are, the page
  // stands for the path.
  fSelectedIsImage = image;
  const bool updating = fUpdating;
  fUpdating = true;
  // With fUpdating on, the tree's handler does not take this for a click and leaves the path field
  // and the share as they are.
  fFolderTree->LocateNode(path, TLocateMode::lmSelect);
  fUpdating = updating;
  // A folder that was found ends the notice about a missing one. A notice about a share is left to
  // ForgetShare.
  if (!fMissingFolder.empty()) {
    fMissingFolder.clear();
    fShareRow->hide();
  }
  fFolderPathEdit->setText(Q(path));
  UserInputChanged();
  return true;
}

// Shows a path given by code without waiting for the disk. The path is stored as pending, and
// Fields() answers with it until ApplyRequestedFolder takes over, so the accept button can be used
// at once.
void TScanTargetPopup::RequestFolderSelection(const std::string& pPath, bool pIsImage) {
  InitializeFolderTree();
  fChosenImage.clear();
  ForgetShare();
  {
    // The lock ends with this block. The calls below lead to PendingFolder or
    // ApplyRequestedFolder, which take the same mutex, and a std::mutex locked twice by one thread
    // deadlocks.
    std::lock_guard lock(fFolderRequest->Lock);
    fFolderRequest->Path = pPath;
  }
  // Kept beside the path because nothing has looked at the disk yet: Fields() needs the caller's
  // word on whether the pending path is an image.
  fPendingIsImage = pIsImage;
  const bool updating = fUpdating;
  fUpdating = true;
  fFolderPathEdit->setText(Q(pPath));
  fUpdating = updating;
  std::shared_ptr<IDispatcher> dispatcher = TDispatcher::Current();
  if (!dispatcher || !dispatcher->IsMainThread()) {
    // No loop would ever take the worker's answer.
    std::error_code error;
    ApplyRequestedFolder(pPath, std::filesystem::exists(ExpandPathVariables(pPath), error));
    return;
  }
  // The worker reads the stored path when it runs and not when it is asked for, so after several
  // quick requests it looks at the latest one.
  fFolderSelection->Execute();
  UserInputChanged();
}

void TScanTargetPopup::ChooseDiskImage() {
  // An empty answer means that the dialog was cancelled; the earlier choice then stays as it was.
  const std::string path = fServices.ChooseDiskImage(this);
  if (path.empty())
    return;
  ForgetShare();
  const bool updating = fUpdating;
  // Stays on until the path field is set, so that a selection the tree reports meanwhile does not
  // count as the user's and clear what is being set here.
  fUpdating = true;
  {
    std::lock_guard lock(fFolderRequest->Lock);
    fFolderRequest->Path.clear();
  }
  // An image file shows in the tree as well; a device does not.
  SelectFolder(path);
  // Set whatever SelectFolder answered. Fields() prefers it to the tree's selection, so a device
  // such as /dev/sdb1, which SelectFolder turns down, is still the target.
  fChosenImage = path;
  fFolderPathEdit->setText(Q(path));
  fUpdating = updating;
  UserInputChanged();
}

// Makes a share the candidate and has it checked. The path waits in fShareAsked, for which
// Fields() names no target, and moves to fChosenShare once ApplyShareProblem gets an empty answer.
// The accept button is thus off while the check runs.
void TScanTargetPopup::ChooseShare(const std::string& pPath) {
  // Set up first: its first selection would count as the user's choice.
  InitializeFolderTree();
  fChosenImage.clear();
  {
    std::lock_guard lock(fFolderRequest->Lock);
    fFolderRequest->Path.clear();
  }
  fShareAsked = pPath;
  fChosenShare.clear();
  fMissingFolder.clear();
  // True when the call comes from URLEditChanged, that is, for a keystroke in the URL field. On
  // Enter keyPressEvent calls again with the flag off, and the check starts then.
  fShareWaitsForEnter = fURLBeingTyped;
  const bool updating = fUpdating;
  fUpdating = true;
  fFolderPathEdit->setText(Q(pPath));
  // No folder of this machine is chosen: the tree and its bar say so, and a
  // click on any folder chooses it again.
  fFolderTree->setCurrentIndex(QModelIndex());
  fUpdating = updating;
  if (fShareWaitsForEnter) {
    // Not a server per keystroke: the check waits for Enter.
    ShowShareNotice(Tr("Press Enter to connect to %1.").arg(Q(pPath)), false);
    UserInputChanged();
    return;
  }
  ShowShareNotice(Tr("Connecting to %1...").arg(Q(pPath)), false);
  UserInputChanged();
  // A server that does not answer may take a while: the window stays
  // usable meanwhile, and an answer for a path typed over is dropped.
  std::shared_ptr<IDispatcher> dispatcher = TDispatcher::Current();
  if (!dispatcher || !dispatcher->IsMainThread()) {
    // No loop would ever take the worker's answer.
    ApplyShareProblem(pPath, fServices.ShareProblem(pPath));
    return;
  }
  // The worker gets copies of the request and of the check function, because the window and its
  // fServices may be gone before a slow server answers.
  std::shared_ptr<TFolderRequest> request = fFolderRequest;
  std::function<std::string(const std::string&)> check = fServices.ShareProblem;
  // The future's result is not used; the answer travels through the queued call, and the bool is
  // there only to give the future a type.
  TFuture<bool>::CreateAndQueue([this, request, check, pPath] {
    const std::string problem = check(pPath);
    TDispatcher::Queue([this, request, pPath, problem] {
      if (!request->Token->IsCancellationRequested())
        ApplyShareProblem(pPath, problem);
    });
    return true;
  });
}

void TScanTargetPopup::ApplyShareProblem(const std::string& pPath, const std::string& pProblem) {
  if (fShareAsked != pPath)
    return;
  if (pProblem.empty()) {
    fChosenShare = pPath;
    fShareAsked.clear();
    ShowShareNotice(QStringLiteral("%1 can be searched.").arg(Q(pPath)), false);
  } else {
    // fShareAsked stays set after a refusal. Fields() therefore still names no target, while the
    // URL field goes on showing the share.
    ShowShareNotice(Q(pProblem), true);
  }
  UserInputChanged();
}

// Clearing fShareAsked also voids a check that is still running, as its answer then matches
// nothing. A chosen image and a pending folder are not touched; the callers clear those themselves
// where needed.
void TScanTargetPopup::ForgetShare() {
  fShareAsked.clear();
  fChosenShare.clear();
  fShareWaitsForEnter = false;
  fMissingFolder.clear();
  fShareRow->hide();
}

// Takes the typed text as the first of these that fits: a share, a folder or image file, a block
// device, an empty field. Anything else is a missing folder, the one case that answers false and
// keeps the accept button from closing the window.
bool TScanTargetPopup::TakeTypedFolder() {
  fFolderPathTyped = false;
  fChosenImage.clear();
  const std::string path = S(fFolderPathEdit->text());
  // True means here that the text was understood as a share; whether the share can be read is
  // known only once the check has answered.
  if (ParseSmbPath(path)) {
    ChooseShare(path);
    return true;
  }
  ForgetShare();
  if (SelectFolder(path))
    return true;
  // A typed device is an image the tree does not show.
  std::error_code error;
  // Devices count only where images are offered. SelectFolder turned this path down because a
  // block device is neither a directory nor a regular file.
  if (fImagesOffered && std::filesystem::is_block_file(path, error)) {
    fChosenImage = path;
    UserInputChanged();
    return true;
  }
  // An emptied field types nothing: the tree's selection stands.
  if (path.empty())
    return true;
  // Not there: the tree's selection is no answer to what was typed, and
  // shows none; a click on a folder chooses again.
  fMissingFolder = path;
  const bool updating = fUpdating;
  // Otherwise the tree's handler could take the cleared selection for a click, overwrite the typed
  // text and remove the state just set.
  fUpdating = true;
  fFolderTree->setCurrentIndex(QModelIndex());
  fUpdating = updating;
  ShowShareNotice(Tr("The folder %1 does not exist.").arg(Q(path)), true);
  UserInputChanged();
  return false;
}

// The icon is as high as a line of text. It comes from the desktop's theme or, if that has none,
// from the widget style.
void TScanTargetPopup::ShowShareNotice(const QString& pText, bool pProblem) {
  const int size = fShareNotice->fontMetrics().height();
  fShareIcon->setPixmap(
      QIcon::fromTheme(
          pProblem ? QStringLiteral("dialog-error") : QStringLiteral("network-server"),
          style()->standardIcon(pProblem ? QStyle::SP_MessageBoxCritical : QStyle::SP_DriveNetIcon))
          .pixmap(size, size));
  fShareNotice->setText(pText);
  fShareRow->show();
}

// Copies the path under the lock, since workers read the same field. An empty answer means that no
// folder is on its way.
std::string TScanTargetPopup::PendingFolder() const {
  std::lock_guard lock(fFolderRequest->Lock);
  return fFolderRequest->Path;
}

// Ends a request of RequestFolderSelection. pPath must be the text exactly as requested, since it
// is compared with the stored one before any variables in it are expanded.
void TScanTargetPopup::ApplyRequestedFolder(const std::string& pPath, bool pFound) {
  {
    std::lock_guard lock(fFolderRequest->Lock);
    // A later request or the user's own choice came first.
    if (fFolderRequest->Path != pPath)
      return;
    // From here on Fields() no longer answers with the pending path but with what the tree has
    // selected.
    fFolderRequest->Path.clear();
  }
  // A path that is not there leaves the tree's selection as it was; the
  // bar keeps the text.
  if (pFound) {
    const bool updating = fUpdating;
    fUpdating = true;
    SelectFolder(ExpandPathVariables(pPath));
    fUpdating = updating;
  }
  UserInputChanged();
}

// Selects the row of a drive. A path the list does not hold gets a row of its own with empty file
// system and device columns, so that a given target can be shown all the same.
void TScanTargetPopup::SelectDrive(const std::string& pPath) {
  for (int i = 0; i < fDriveList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = fDriveList->topLevelItem(i);
    if (S(row->data(0, Qt::UserRole).toString()) == pPath) {
      fDriveList->setCurrentItem(row);
      return;
    }
  }
  auto* row = new QTreeWidgetItem(fDriveList);
  row->setText(0, Q(pPath));
  row->setData(0, Qt::UserRole, Q(pPath));
  row->setIcon(0, ShellItemIcon("drive-harddisk"));
  fDriveList->setCurrentItem(row);
}

// Fills the box once; later calls keep the entries and what the user chose. The entry for all
// mailboxes comes first and is the one selected.
void TScanTargetPopup::FillMailBoxes() {
  if (fMailBox->count() > 0)
    return;
  fMailBox->addItem(Tr(cAllMailboxes));
  for (const std::string& name : fServices.AvailableMailBoxes())
    fMailBox->addItem(Q(name));
  fMailBox->setCurrentIndex(0);
}

void TScanTargetPopup::UpdateSharepointLogin() {
  const bool certificate = fLoginCertificate->isChecked();
  const bool user = fLoginUser->isChecked();
  const bool windows = fLoginWindows->isChecked();
  fSharepointCertificate->setVisible(certificate);
  fSharepointUser->setVisible(user);
  fSharepointUserLabel->setText(certificate ? Tr("Certificate file &location:")
                                            : Tr("&User name:"));
  // The label serves two fields, so its access key has to lead to the one that is shown.
  fSharepointUserLabel->setBuddy(certificate ? fSharepointCertificate : fSharepointUser);
  fSharepointUserRow->setVisible(!windows);
  fSharepointUserLabel->setVisible(!windows);
  fSharepointPasswordRow->setVisible(!windows);
  fSharepointPasswordLabel->setVisible(!windows);
  // The registration is asked for only with the Windows account chosen, as the hint concerns no
  // other login.
  fFurtherInfo->setVisible(windows && fServices.AzureRegistrationMissing());
}

// --- reading and showing targets -------------------------------------------------------

TScanTargetFields TScanTargetPopup::Fields() const {
  // Reads all pages, not just the current one, so that SetScanTarget can start from what the user
  // has entered elsewhere.
  TScanTargetFields fields;
  fields.Page = CurrentPage();
  if (QTreeWidgetItem* row = fDriveList->currentItem())
    fields.DrivePath = S(row->data(0, Qt::UserRole).toString());
  // The order of the branches is the rule of the folder page: a missing folder beats a share, a
  // share beats a chosen image, that beats a pending path, and the tree comes last. A state
  // further up must be cleared before one below it can count.
  if (!fMissingFolder.empty()) {
    // A typed path that is not there: no target.
  } else if (!fChosenShare.empty()) {
    fields.DirectoryPath = fChosenShare;
  } else if (!fShareAsked.empty()) {
    // Not answered yet, or refused: no target.
  } else if (!fChosenImage.empty()) {
    fields.DirectoryPath = fChosenImage;
    fields.DirectoryIsImage = true;
  } else if (std::string pending = PendingFolder(); !pending.empty()) {
    // On its way into the tree: the page already stands for it.
    fields.DirectoryPath = std::move(pending);
    fields.DirectoryIsImage = fPendingIsImage;
  } else if (fFolderTreeInitialized) {
    // The tree may still be listing the folders on the way to a path; until it gets there, the
    // path and the flag set by SelectFolder stand in for the node.
    if (std::string located = fFolderTree->PendingSelection(); !located.empty()) {
      fields.DirectoryPath = std::move(located);
      fields.DirectoryIsImage = fSelectedIsImage;
    } else if (TVellShellTreeNode* node = fFolderTree->Selected()) {
      fields.DirectoryPath = node->Path();
      fields.DirectoryIsImage = !node->IsFolder();
    }
  }
  fields.Mailbox = S(fMailBox->currentText());
  fields.MailSubpath = S(fMailPath->text());
  fields.SharepointServer = S(fSharepointHost->text());
  fields.SharepointPath = S(fSharepointPath->text());
  fields.SharepointPathRowVisible = !fSharepointPathRowHidden;
  // One of the three buttons is checked; the Windows account is what remains when neither of the
  // others is.
  fields.SharepointLogin = fLoginCertificate->isChecked() ? TSharepointLogin::slCertificate
                           : fLoginUser->isChecked()      ? TSharepointLogin::slUserName
                                                          : TSharepointLogin::slWindowsAccount;
  fields.SharepointUserName = S(fSharepointUser->text());
  fields.SharepointCertificatePath = S(fSharepointCertificate->text());
  fields.SharepointPassword = S(fSharepointPassword->text());
  fields.SharepointSaveCredentials = fSharepointSave->isChecked();
  fields.SharepointSiteCollections = fSiteCollections->isChecked();
  fields.SSH = fSSH->Read();
  fields.S3 = fS3->Read();
  fields.Azure = fAzure->Read();
  fields.WebdavServer = S(fWebdavServer->text());
  fields.WebdavPath = S(fWebdavPath->text());
  fields.WebdavUserName = S(fWebdavUserName->text());
  fields.WebdavPassword = S(fWebdavPassword->text());
  fields.WebdavSaveCredentials = fWebdavSave->isChecked();
  return fields;
}

TURL TScanTargetPopup::ScanTarget() const {
  const TScanTargetPageInfo& info = ScanTargetPageInfo(CurrentPage());
  // A page whose source is not built in names no target.
  if (!info.Protocol.empty() && !fProtocols.IsAvailable(info.Protocol))
    return TURL::Empty();
  return ScanTargetFromFields(Fields());
}

// Tells whether a path is one of the listed drives. Trailing slashes are cut first, so "/mnt/usb/"
// matches the drive "/mnt/usb", while "/" stays as it is.
bool TScanTargetPopup::IsDriveRoot(const std::string& pPath) const {
  std::string path = pPath;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  for (const TScanTargetDrive& drive : fServices.Drives())
    if (drive.Path == path)
      return true;
  return false;
}

// Shows a target in the page it belongs to. The record starts from the current entries, so what
// the target does not name can stay; if ShowScanTargetInFields answers false, the window is left
// as it was.
void TScanTargetPopup::SetScanTarget(const TURL& pTarget) {
  TScanTargetFields fields = Fields();
  fields.SharepointPathRowVisible = !fSharepointPathRowHidden;
  if (!ShowScanTargetInFields(
          pTarget, fProtocols, [this](const std::string& pPath) { return IsDriveRoot(pPath); },
          fields))
    return;
  ApplyFields(fields);
}

void TScanTargetPopup::ApplyFields(const TScanTargetFields& pFields) {
  // Each setText below sends a change signal. With the flag on, the URL field is not rewritten
  // from a page that is only half filled.
  fUpdating = true;
  switch (pFields.Page) {
  case P::stpDrives:
    SelectDrive(pFields.DrivePath);
    break;
  case P::stpDirectory:
    if (ParseSmbPath(pFields.DirectoryPath))
      ChooseShare(pFields.DirectoryPath);
    else
      RequestFolderSelection(pFields.DirectoryPath, pFields.DirectoryIsImage);
    break;
  case P::stpOutlook:
    FillMailBoxes();
    fMailBox->setCurrentText(Q(pFields.Mailbox));
    fMailPath->setText(Q(pFields.MailSubpath));
    break;
  case P::stpSharepoint:
    fSiteCollections->setChecked(pFields.SharepointSiteCollections);
    fSharepointHost->setText(Q(pFields.SharepointServer));
    fSharepointPath->setText(Q(pFields.SharepointPath));
    fSharepointUser->setText(Q(pFields.SharepointUserName));
    fSharepointCertificate->setText(Q(pFields.SharepointCertificatePath));
    fSharepointPassword->setText(Q(pFields.SharepointPassword));
    // The sign-in follows what the target names, so that reading the page
    // gives the target back.
    SharepointLoginButton(pFields.SharepointLogin)->setChecked(true);
    break;
  case P::stpSSH:
    fSSH->Write(pFields.SSH);
    break;
  case P::stpS3:
    fS3->Write(pFields.S3);
    break;
  case P::stpAzure:
    fAzure->Write(pFields.Azure);
    break;
  case P::stpWebdav:
    fWebdavServer->setText(Q(pFields.WebdavServer));
    fWebdavPath->setText(Q(pFields.WebdavPath));
    fWebdavUserName->setText(Q(pFields.WebdavUserName));
    fWebdavPassword->setText(Q(pFields.WebdavPassword));
    break;
  }
  // Cleared before ShowPage, whose closing refresh would otherwise skip the URL field. The flag is
  // set to false and not restored, so this method expects to be called with it off.
  fUpdating = false;
  ShowPage(pFields.Page);
}

bool TScanTargetPopup::ShouldSaveCredentials() const {
  // The namespace is needed: without it the name would find this member, which takes no argument,
  // and not the free function.
  return norvane::ShouldSaveCredentials(Fields());
}

// --- input ---------------------------------------------------------------------------------

void TScanTargetPopup::UserInputChanged() {
  if (!fScanNow)
    return;
  const TURL target = ScanTarget();
  // The field follows the pages except while the user works in it: with the focus there, or during
  // URLEditChanged, rewriting it would change the text under the cursor.
  if (fURLPanel && !fURLPanel->isHidden() && !fURLEdit->hasFocus() && !fURLBeingTyped &&
      !fUpdating) {
    const bool updating = fUpdating;
    fUpdating = true;
    // A share still being checked names no target yet, but the field keeps
    // the share, not an empty text.
    fURLEdit->setText(Q(fShareAsked.empty() ? ScanTargetURLFieldText(target) : fShareAsked));
    fURLEdit->setCursorPosition(static_cast<int>(fURLEdit->text().size()));
    fUpdating = updating;
  }
  // The window can be accepted by this button only with a target; a share being checked or a
  // missing folder gives an empty one.
  fScanNow->setEnabled(!target.IsEmpty());
}

void TScanTargetPopup::URLEditChanged() {
  if (fUpdating)
    return;
  // The pages follow the typed text; the text itself is left as typed.
  fURLBeingTyped = true;
  // For a share this ends in ChooseShare, which sees fURLBeingTyped and puts the check off until
  // Enter.
  SetScanTarget(ScanTargetFromURLFieldText(S(fURLEdit->text())));
  UserInputChanged();
  // Cleared after the refresh; any earlier, UserInputChanged could replace the typed text with its
  // own form of the address.
  fURLBeingTyped = false;
}

// Shows a target found in the clipboard. It runs at the first showing, after the caller has set
// its own target, so a clipboard text that names one takes that target's place. A clipboard that
// cannot be read is logged and changes nothing.
void TScanTargetPopup::PreselectFromClipboard() {
  std::string text;
  try {
    text = fServices.ClipboardText();
  } catch (const Exception& error) {
    TDebug::Log(fmt::format("TScanTargetPopup: the clipboard cannot be read: {}", error.what()));
    return;
  }
  if (std::optional<TURL> target = ScanTargetFromClipboardText(text))
    SetScanTarget(*target);
}

void TScanTargetPopup::showEvent(QShowEvent* pEvent) {
  QDialog::showEvent(pEvent);
  if (property("shownOnce").toBool())
    return;
  // Hiding and showing the window again must not read the clipboard a second time and replace what
  // the user has chosen since.
  setProperty("shownOnce", true);
  UpdateProtocolVisibility(true);
  fTitle->setText(windowTitle());
  PreselectFromClipboard();
  UpdateSharepointLogin();
  UserInputChanged();
}

// Handles Enter itself. A line edit lets the key travel on to the window after returnPressed, so
// without the focus test one Enter in the folder field would both take the path and close the
// window.
void TScanTargetPopup::keyPressEvent(QKeyEvent* pEvent) {
  if (pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter) {
    // The folder bar takes its own Enter.
    if (fFolderPathEdit->hasFocus())
      return;
    // A share typed into the URL field is checked now.
    if (fShareWaitsForEnter) {
      ChooseShare(fShareAsked);
      return;
    }
    // Refreshes the button first, so that the decision rests on the fields as they are now.
    // Without a target Enter does nothing, and the key is not passed on to QDialog.
    UserInputChanged();
    if (fScanNow->isEnabled())
      accept();
    return;
  }
  // Other keys keep their usual meaning, such as Escape, which rejects the dialog.
  QDialog::keyPressEvent(pEvent);
}

// --- TScanTargetPopupBrowser -------------------------------------------------------------

TScanTargetPopupBrowser::TScanTargetPopupBrowser(std::shared_ptr<TCredentialStore> pCredentials)
    : fCredentials(std::move(pCredentials)) {}

// Sets up one window from the caller's record, runs it and reads the target while the window still
// exists. The set-up order matters: later steps read what earlier ones have stored in the window.
TURL TScanTargetPopupBrowser::Browse(const TScanTargetBrowserProperties& pProperties) {
  // Works on a copy, so the mailbox default added below stays out of the browser's own Services.
  // It captures this, which is valid because the window lives no longer than the call.
  TScanTargetPopup::TServices services = Services;
  if (!services.AvailableMailBoxes)
    services.AvailableMailBoxes = [this] { return GetAvailableMailBoxes(); };
  QWidget* owner = TVELLForm::MainForm();
  if (!owner)
    owner = QApplication::activeWindow();
  TScanTargetPopup popup(owner, std::move(services));
  popup.setWindowModality(Qt::ApplicationModal);
  popup.SetAcceptCaption(Translate("Confirm selection"));
  popup.ScanNowButton()->setIcon(ProgramImage("Check"));
  popup.SetURLInputFieldVisible(pProperties.ShowURLInputField);
  popup.SetSiteCollectionsHidden(pProperties.HideScanSharepointSiteCollections);
  // Must come before the targets below: SetScanTarget passes on whether the path row is hidden
  // when it spreads an address over the fields.
  popup.SetSharepointPathRowHidden(pProperties.HideOptionalSharepointPathEdit);
  TURL sharepoint;
  if (!pProperties.SharepointDefaultPath.empty() &&
      TURL::TryParse(pProperties.SharepointDefaultPath, sharepoint)) {
    // SetScanTarget also switches to the page it fills. The address is only an offer, so the page
    // that was in front is brought back.
    const TScanTargetPage page = popup.CurrentPage();
    popup.SetScanTarget(sharepoint);
    popup.ShowPage(page);
  }
  popup.SetDialogTitle(pProperties.DialogTitle.empty() ? Translate("Select a search location")
                                                       : pProperties.DialogTitle);
  // Without DetailedMode, a caller that adds "webdav:" gets "file", "sharepoint:", "outlook:" and
  // "webdav:". With DetailedMode and no protocols of its own the list stays empty, which sets no
  // limit.
  std::vector<std::string> visible;
  if (!pProperties.DetailedMode)
    visible = {"file", "sharepoint:", "outlook:"};
  visible.insert(visible.end(), pProperties.VisibleProtocols.begin(),
                 pProperties.VisibleProtocols.end());
  // Has to precede the initial target, which may open the folder page, where the offer of disk
  // images is decided once.
  popup.SetVisibleProtocols(std::move(visible));
  if (std::optional<TURL> initial = ScanTargetFromInitialURL(pProperties.InitialURL))
    popup.SetScanTarget(*initial);

  // If Execute is set it runs the window in place of exec(), and its answer is treated the same
  // way.
  const int result = Execute ? Execute(popup) : popup.exec();
  if (result != QDialog::Accepted)
    return TURL::Empty();
  TURL target = popup.ScanTarget();
  if (!target.IsEmpty() && HasCredentialsToStore(target)) {
    std::shared_ptr<TCredentialStore> store =
        fCredentials ? fCredentials : TCredentialStore::Instance();
    // Three kinds of target ask for saving through a function of their own and then clear this
    // flag, so KeepUntilTested is told not to save them itself. For the others it gets the user's
    // choice unchanged.
    bool save = popup.ShouldSaveCredentials();
    if (save && target.Protocol == "azureblob") {
      // An account key is kept for later runs only once a sign-in has
      // tested it: until then it stays in this run's memory.
      RequestAzureCredentialsSaving(target);
      save = false;
    } else if (save && popup.CurrentPage() == P::stpWebdav) {
      // A password goes to the secret service only once the server has
      // accepted it.
      RequestWebDavCredentialsSaving(target);
      save = false;
    } else if (save && target.Protocol == "s3") {
      // S3 keys take the same way as the two cases above: the wish to save is noted apart from the
      // store call below.
      RequestS3CredentialsSaving(target);
      save = false;
    }
    // Tried first by the location's sign-in, and saved only once the
    // server has accepted them: a mistyped password never reaches the
    // secret service.
    store->KeepUntilTested(target, save);
    // Asks the window again because save may have been cleared above although the user ticked the
    // box. A problem is reported but does not hold back the target, which is returned either way.
    const std::string problem =
        popup.ShouldSaveCredentials() ? store->PersistentStoreProblem() : std::string();
    if (!problem.empty()) {
      if (Notify)
        Notify(problem);
      else
        QMessageBox::warning(owner, Tr("Credentials"), Q(problem));
    }
  }
  return target;
}

// An earlier registration of the interface stays in force, so a program can put its own chooser
// there first, and a second call changes nothing.
void RegisterScanTargetBrowser(TVellGlobalContainer& pContainer) {
  if (!pContainer.IsRegistered<IScanTargetBrowser>())
    pContainer.RegisterType<IScanTargetBrowser, TScanTargetPopupBrowser>().AsSingleton();
}

} // namespace norvane
