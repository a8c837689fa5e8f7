// The scan-target chooser's pages without their window: which pages there
// are and when each may be used, how a page's fields make a target URL and
// how a URL fills the page that shows it, which clipboard texts preselect a
// target, and the host tests of the two cloud domains. The chooser's window
// (searchui/ScanTargetChooser.h) copies its widgets to and from these
// records and decides nothing of its own. Qt-free; pure.
#pragma once

#include "foundation/Exceptions.h"
#include "services/NetUrl.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The chooser's pages in display order.
enum class TScanTargetPage : uint8_t {
  stpDrives,
  stpDirectory,
  stpOutlook,
  stpSharepoint,
  stpS3,
  stpAzure,
  stpSSH,
  stpWebdav,
};

/// One page: its navigation entry and the source it needs.
struct TScanTargetPageInfo {
  TScanTargetPage Page;
  /// The navigation entry's object name ("NavigationPanelDrives").
  std::string_view EntryName;
  /// The page's object name ("CardDrives").
  std::string_view CardName;
  /// The entry's caption with its accelerator ("&Drives").
  std::string_view Caption;
  /// The protocol prefix the page's targets need ("ssh:"); empty for the
  /// file-system pages, which are always there.
  std::string_view Protocol;
  /// The source as a sentence names it ("SSH servers").
  std::string_view SourceName;
  /// The entry's picture: the name of an image of the program's images
  /// (ui/Resources.h).
  std::string_view Image;
};

/// Every page, in display order.
const std::vector<TScanTargetPageInfo>& ScanTargetPages();
const TScanTargetPageInfo& ScanTargetPageInfo(TScanTargetPage pPage);
/// What a page whose source is not built in shows in place of its fields.
std::string ScanTargetPageNotBuiltText(TScanTargetPage pPage);

/// The texts of the Outlook mailbox field with a meaning of their own.
inline constexpr std::string_view cAllMailboxes = TranslateNoop("All mailboxes");
inline constexpr std::string_view cOutlookNotRunning =
    TranslateNoop("Cannot connect to Outlook. Please make sure that Outlook is running.");

/// The masks of disk images offered in the folder tree when "vdisk:" is
/// available (raw NTFS images are ".img" files here).
inline constexpr std::string_view cDiskImageMasks = "*.img;*.vhd;*.vhdx;*.iso";

/// The sign-in of the SharePoint page.
enum class TSharepointLogin : uint8_t { slWindowsAccount, slUserName, slCertificate };

/// A remote page's four fields and its "Save these credentials" box. SSH:
/// server, path, user name, password. Amazon S3: bucket, prefix, access
/// key, secret access key. Azure Blob Storage: container, virtual directory
/// prefix, storage account name, access key.
struct TRemoteTargetFields {
  std::string Server;
  std::string Path;
  std::string UserName;
  std::string Password;
  bool SaveCredentials = false;
};

/// What the chooser's fields hold: the page shown and each page's fields.
struct TScanTargetFields {
  TScanTargetPage Page = TScanTargetPage::stpDrives;
  /// Drives: the selected mount point.
  std::string DrivePath;
  /// Directory: the selected tree item; a disk image file when
  /// DirectoryIsImage.
  std::string DirectoryPath;
  bool DirectoryIsImage = false;
  /// Outlook.
  std::string Mailbox;
  std::string MailSubpath;
  /// SharePoint.
  std::string SharepointServer;
  std::string SharepointPath;
  bool SharepointPathRowVisible = true;
  TSharepointLogin SharepointLogin = TSharepointLogin::slWindowsAccount;
  std::string SharepointUserName;
  std::string SharepointCertificatePath;
  std::string SharepointPassword;
  bool SharepointSaveCredentials = true;
  bool SharepointSiteCollections = false;
  /// SSH, Amazon S3, Azure Blob Storage.
  TRemoteTargetFields SSH;
  TRemoteTargetFields S3;
  TRemoteTargetFields Azure;
  /// Webdav. The server text may carry a port and a folder
  /// ("dav.example.com:8443/files"); the path field is added to that folder.
  std::string WebdavServer;
  std::string WebdavPath;
  std::string WebdavUserName;
  std::string WebdavPassword;
  bool WebdavSaveCredentials = false;
};

/// The target of the page shown (each page starts from an empty file URL):
/// Drives and Directory "file" with the path ("vdisk" for an image), Outlook
/// "outlook" ("*" for all mailboxes, nothing while Outlook cannot be
/// reached, else mailbox "\" subpath), Webdav "http" or "https" by the
/// server text's scheme with its user name and password, SharePoint "sharepoint" (site collections) or
/// "https" with host, path and user by the sign-in, SSH "ssh", S3 "s3",
/// Azure "azureblob" with host, path, user and password from the page's
/// four fields. The port is 0 for an empty or "file" target and for the
/// protocol's default port.
TURL ScanTargetFromFields(const TScanTargetFields& pFields);

/// Which protocols the chooser may use: the enumerators' prefixes, limited
/// to the visible ones (empty: all visible).
struct TScanTargetProtocols {
  std::vector<std::string> Supported;
  std::vector<std::string> Visible;
  /// pProtocol is among the visible ones (or none is named).
  bool IsVisible(std::string_view pProtocol) const;
  /// Supported and visible.
  bool IsAvailable(std::string_view pProtocol) const;
};

/// The page of a target and its fields (SetScanTarget): "file" (a mount
/// point per pIsDriveRoot on Drives, else Directory), "vdisk" (Directory,
/// the image), "smb" (Directory, the share's URL), "ssh", "s3", "azureblob"
/// (an https address of Azure Blob Storage converted first), "outlook",
/// "webdav", "sharepoint" and other http(s) addresses by their host
/// (SharePoint Online, Azure Blob Storage, else Webdav). Only pages whose
/// protocol pProtocols makes available are used. False, pFields untouched,
/// when no page shows the target.
bool ShowScanTargetInFields(const TURL& pTarget, const TScanTargetProtocols& pProtocols,
                            const std::function<bool(const std::string&)>& pIsDriveRoot,
                            TScanTargetFields& pFields);

/// pHost is pDomain or a name below it ("x.sharepoint.com" for
/// "sharepoint.com"), compared by whole labels and without regard to case:
/// "evilsharepoint.com" is not below "sharepoint.com". A trailing "." of
/// the host is ignored.
bool HostIsInDomain(std::string_view pHost, std::string_view pDomain);
/// The host lies in SharePoint Online's domain (sharepoint.com).
bool IsSharepointOnlineHost(std::string_view pHost);
/// The host lies in Azure Blob Storage's domain (blob.core.windows.net).
bool IsAzureBlobHost(std::string_view pHost);
/// An https address of Azure Blob Storage ("https://account.blob.core.
/// windows.net/container/prefix") in the chooser's form: protocol
/// "azureblob", the container as host, the prefix as path, the account as
/// user; any other URL unchanged.
TURL ConvertAzureToInternalURL(const TURL& pURL);

/// The target a clipboard text preselects: a URL that parses, except "file"
/// URLs and http(s) addresses of hosts outside SharePoint Online and Azure
/// Blob Storage; nullopt otherwise.
std::optional<TURL> ScanTargetFromClipboardText(std::string_view pText);
/// The target of a caller's InitialURL: the text as a URL, else "file://"
/// and the text; nullopt for "" and a text that parses neither way.
std::optional<TURL> ScanTargetFromInitialURL(std::string_view pText);
/// What the URL field shows for a target: its text without credentials and
/// unencoded, the plain path for "file" targets, "vdisk:" and the path for
/// images.
std::string ScanTargetURLFieldText(const TURL& pTarget);
/// The URL field's text as a target: a URL that parses, else a file-system
/// path.
TURL ScanTargetFromURLFieldText(std::string_view pText);

/// The page shown asks to keep its credentials: SharePoint, SSH, Azure Blob
/// Storage or Amazon S3 with its "Save these credentials" box checked.
bool ShouldSaveCredentials(const TScanTargetFields& pFields);
/// A chosen target carries credentials to store: user name and password,
/// or a user name that begins with "certificate:".
bool HasCredentialsToStore(const TURL& pTarget);

} // namespace norvane
