#include "searchui/ScanTargetPages.h"

#include "foundation/StringUtils.h"
#include "model/roots/RootRegistry.h"
#include "searchui/ScanTargetBrowser.h"
#include "sources/AzureBlobStorage.h"
#include "ui/Translate.h"

#include <algorithm>
#include <fmt/format.h>

namespace norvane {

namespace {

using P = TScanTargetPage;

constexpr std::string_view cSharepointOnlineDomain = "sharepoint.com";

/// pText without one leading pPrefix (ignoring case).
std::string_view WithoutPrefix(std::string_view pText, std::string_view pPrefix) {
  return StartsWithText(pText, pPrefix) ? pText.substr(pPrefix.size()) : pText;
}

/// The protocol as a prefix ("ssh" -> "ssh:").
std::string PrefixOf(std::string_view pProtocol) {
  return std::string(pProtocol) + ":";
}

TURL RemoteTarget(std::string_view pProtocol, const TRemoteTargetFields& pFields) {
  return TURL::Construct(pFields.Server, pFields.Path, 0, std::string(pProtocol), pFields.UserName,
                         pFields.Password, {});
}

void FillRemote(const TURL& pTarget, TRemoteTargetFields& pFields) {
  pFields.Server = pTarget.Host;
  pFields.Path = pTarget.Path;
  pFields.UserName = pTarget.Username;
  pFields.Password = pTarget.Password;
}

void FillAzure(const TURL& pTarget, TScanTargetFields& pFields) {
  TURL target =
      StartsWithText(pTarget.Protocol, "http") ? ConvertAzureToInternalURL(pTarget) : pTarget;
  pFields.Page = P::stpAzure;
  FillRemote(target, pFields.Azure);
  std::string_view prefix = pFields.Azure.Path;
  while (!prefix.empty() && prefix.front() == '/')
    prefix.remove_prefix(1);
  pFields.Azure.Path = std::string(prefix);
}

void FillWebdav(const TURL& pTarget, TScanTargetFields& pFields) {
  pFields.Page = P::stpWebdav;
  std::string server = pTarget.Host;
  if (pTarget.Port != 0 && !TURL::IsDefaultPort(pTarget.Protocol, pTarget.Port))
    server += ":" + std::to_string(pTarget.Port);
  pFields.WebdavServer = SameAsciiText(pTarget.Protocol, "http") ? "http://" + server : server;
  pFields.WebdavPath = pTarget.Path;
  pFields.WebdavUserName = pTarget.Username;
  pFields.WebdavPassword = pTarget.Password;
}

void FillSharepoint(const TURL& pTarget, TScanTargetFields& pFields) {
  pFields.Page = P::stpSharepoint;
  pFields.SharepointSiteCollections = pTarget.Protocol == "sharepoint";
  constexpr std::string_view certificate = "certificate:";
  if (pTarget.Username.starts_with(certificate)) {
    pFields.SharepointCertificatePath = pTarget.Username.substr(certificate.size());
    pFields.SharepointLogin = TSharepointLogin::slCertificate;
  } else if (!pTarget.Username.empty() && !pTarget.Username.starts_with("auth:MSAL")) {
    pFields.SharepointUserName = pTarget.Username;
    pFields.SharepointLogin = TSharepointLogin::slUserName;
  }
  const std::string scheme = SameAsciiText(pTarget.Protocol, "http") ? "http://" : "";
  if (pFields.SharepointPathRowVisible) {
    pFields.SharepointServer = scheme + pTarget.Host;
    pFields.SharepointPath = pTarget.Path;
  } else {
    pFields.SharepointServer = scheme + pTarget.Host + pTarget.Path;
  }
  pFields.SharepointPassword = pTarget.Password;
}

} // namespace

// --- the pages -----------------------------------------------------------------------

const std::vector<TScanTargetPageInfo>& ScanTargetPages() {
  static const std::vector<TScanTargetPageInfo> pages{
      {P::stpDrives, "NavigationPanelDrives", "CardDrives", TrNoop("&Drives"), "", TrNoop("drives"),
       "Harddisk"},
      {P::stpDirectory, "NavigationPanelDirectory", "CardDirectory", TrNoop("Direc&tory"), "",
       TrNoop("folders"), "DirectorySelect"},
      {P::stpOutlook, "NavigationPanelOutlook", "CardOutlook", TrNoop("&Outlook"),
       "outlook:", TrNoop("Outlook mailboxes"), "Mail"},
      {P::stpSharepoint, "NavigationPanelSharepoint", "CardSharepoint", TrNoop("SharePo&int"),
       "sharepoint:", TrNoop("SharePoint sites"), "SharePoint_256px"},
      {P::stpS3, "NavigationPanelS3", "CardS3", TrNoop("&Amazon S3"),
       "s3:", TrNoop("Amazon S3 buckets"), "Service\\Neutral"},
      {P::stpAzure, "NavigationPanelAzure", "CardAzure", TrNoop("Azure &Blob Storage"),
       "azureblob:", TrNoop("Azure Blob Storage containers"), "Item217"},
      {P::stpSSH, "NavigationPanelSSH", "CardSSH", TrNoop("&SSH"), "ssh:", TrNoop("SSH servers"),
       "Console"},
      {P::stpWebdav, "NavigationPanelWebdav", "CardWebdav", TrNoop("&WebDav"),
       "webdav:", TrNoop("WebDAV servers"), "filetypeHTML"},
  };
  return pages;
}

const TScanTargetPageInfo& ScanTargetPageInfo(TScanTargetPage pPage) {
  return ScanTargetPages().at(static_cast<size_t>(pPage));
}

std::string ScanTargetPageNotBuiltText(TScanTargetPage pPage) {
  return FormatPlaceholders1(
      Translate("Searching {0} is not available in this version of Norvane: its source is not "
                "built in yet. Choose a drive, a folder or a disk image instead."),
      Translate(ScanTargetPageInfo(pPage).SourceName));
}

// --- fields to target ------------------------------------------------------------------

TURL ScanTargetFromFields(const TScanTargetFields& pFields) {
  TURL target = TURL::Empty();
  switch (pFields.Page) {
  case P::stpDrives:
    target.Assign(pFields.DrivePath);
    break;
  case P::stpDirectory:
    target.Assign(pFields.DirectoryPath);
    if (pFields.DirectoryIsImage && !pFields.DirectoryPath.empty())
      target.Protocol = "vdisk";
    break;
  case P::stpOutlook: {
    target.Protocol = "outlook";
    if (pFields.Mailbox == cAllMailboxes || pFields.Mailbox == Translate(cAllMailboxes))
      target.Path = "*";
    else if (pFields.Mailbox == cOutlookNotRunning ||
             pFields.Mailbox == Translate(cOutlookNotRunning) || pFields.Mailbox.empty())
      target.Path.clear();
    else
      target.Path = pFields.Mailbox + "\\" + pFields.MailSubpath;
    break;
  }
  case P::stpWebdav: {
    const bool plain = StartsWithText(pFields.WebdavServer, "http://");
    std::string_view host = WithoutPrefix(pFields.WebdavServer, "https://");
    host = WithoutPrefix(host, "http://");
    const std::string scheme = plain ? "http" : "https";
    std::string path = pFields.WebdavPath;
    if (!path.empty() && path.front() != '/')
      path.insert(0, "/");
    // A port or a folder in the server text are the URL's own parts: the
    // credentials are kept for the host, and the walk asks host and port.
    TURL parsed;
    bool split = false;
    if (!host.empty() && host.find_first_of(":/") != std::string_view::npos) {
      try {
        split = TURL::TryParse(scheme + "://" + std::string(host), parsed) && !parsed.Host.empty();
      } catch (const EEncodingError&) {
        split = false;
      }
    }
    if (split) {
      std::string folder = parsed.Path;
      while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
      target = TURL::Construct(parsed.Host, folder + path, parsed.Port, scheme,
                               pFields.WebdavUserName, pFields.WebdavPassword, {});
    } else {
      target = TURL::Construct(std::string(host), path, 0, scheme, pFields.WebdavUserName,
                               pFields.WebdavPassword, {});
    }
    break;
  }
  case P::stpSharepoint: {
    // An on-premises server the user wrote with "http://" stays on http; any
    // other text is https.
    const bool plain = StartsWithText(pFields.SharepointServer, "http://");
    std::string_view server = WithoutPrefix(WithoutPrefix(pFields.SharepointServer, "https://"), "http://");
    std::string host, path;
    if (pFields.SharepointPathRowVisible) {
      host = std::string(server);
      path = pFields.SharepointPath;
    } else if (size_t slash = server.find('/'); slash != std::string_view::npos) {
      host = std::string(server.substr(0, slash));
      path = std::string(server.substr(slash));
    } else {
      host = std::string(server);
    }
    std::string user;
    switch (pFields.SharepointLogin) {
    case TSharepointLogin::slCertificate:
      user = "certificate:" + pFields.SharepointCertificatePath;
      break;
    case TSharepointLogin::slWindowsAccount:
      user = "auth:MSAL" + pFields.SharepointCertificatePath;
      break;
    case TSharepointLogin::slUserName:
      user = pFields.SharepointUserName;
      break;
    }
    target =
        TURL::Construct(host, path, 0, pFields.SharepointSiteCollections ? "sharepoint" : plain ? "http" : "https",
                        user, pFields.SharepointPassword, {});
    break;
  }
  case P::stpSSH:
    target = RemoteTarget("ssh", pFields.SSH);
    // Without a path the user's home folder, where an SSH session starts.
    if (!target.IsEmpty() && pFields.SSH.Path.empty())
      target.Path = "/~";
    break;
  case P::stpS3:
    target = RemoteTarget("s3", pFields.S3);
    break;
  case P::stpAzure:
    target = RemoteTarget("azureblob", pFields.Azure);
    break;
  }
  if (target.IsEmpty() || target.Protocol == "file" ||
      TURL::IsDefaultPort(target.Protocol, target.Port))
    target.Port = 0;
  return target;
}

// --- target to fields ------------------------------------------------------------------

bool TScanTargetProtocols::IsVisible(std::string_view pProtocol) const {
  return Visible.empty() || std::find(Visible.begin(), Visible.end(), pProtocol) != Visible.end();
}

bool TScanTargetProtocols::IsAvailable(std::string_view pProtocol) const {
  return std::find(Supported.begin(), Supported.end(), pProtocol) != Supported.end() &&
         IsVisible(pProtocol);
}

bool ShowScanTargetInFields(const TURL& pTarget, const TScanTargetProtocols& pProtocols,
                            const std::function<bool(const std::string&)>& pIsDriveRoot,
                            TScanTargetFields& pFields) {
  const std::string& protocol = pTarget.Protocol;
  auto available = [&](std::string_view pPrefix) { return pProtocols.IsAvailable(pPrefix); };
  TScanTargetFields fields = pFields;
  if (protocol.empty())
    return false;
  if (protocol == "file") {
    if (pTarget.Path.empty())
      return false;
    if (pIsDriveRoot && pIsDriveRoot(pTarget.Path)) {
      fields.Page = P::stpDrives;
      fields.DrivePath = pTarget.Path;
    } else {
      fields.Page = P::stpDirectory;
      fields.DirectoryPath = pTarget.Path;
      fields.DirectoryIsImage = false;
    }
  } else if (protocol == "vdisk") {
    if (pTarget.Path.empty() || !available("vdisk:"))
      return false;
    fields.Page = P::stpDirectory;
    fields.DirectoryPath = pTarget.Path;
    fields.DirectoryIsImage = true;
  } else if (protocol == "smb") {
    // A share is a folder path of the Directory page.
    fields.Page = P::stpDirectory;
    fields.DirectoryPath =
        pTarget.AsUrl({TURLCompareOption::IgnoreCredentials, TURLCompareOption::DontEncodePath});
    fields.DirectoryIsImage = false;
  } else if (protocol == "ssh" || protocol == "s3") {
    if (!available(PrefixOf(protocol)))
      return false;
    fields.Page = protocol == "ssh" ? P::stpSSH : P::stpS3;
    FillRemote(pTarget, protocol == "ssh" ? fields.SSH : fields.S3);
  } else if (protocol == "azureblob") {
    if (!available("azureblob:"))
      return false;
    FillAzure(pTarget, fields);
  } else if (protocol == "outlook") {
    if (!available("outlook:"))
      return false;
    fields.Page = P::stpOutlook;
    if (pTarget.Path == "*") {
      fields.Mailbox = std::string(cAllMailboxes);
    } else if (!pTarget.Path.empty()) {
      // The mailbox up to the first "\", the rest (with its own "\") as the
      // subpath, so that reading the page back gives the same path.
      const size_t delimiter = pTarget.Path.find('\\');
      fields.Mailbox = pTarget.Path.substr(0, delimiter);
      fields.MailSubpath =
          delimiter == std::string::npos ? std::string() : pTarget.Path.substr(delimiter + 1);
    }
  } else if (protocol == "webdav") {
    if (!available("webdav:"))
      return false;
    FillWebdav(pTarget, fields);
  } else if (protocol == "sharepoint") {
    if (!available("sharepoint:"))
      return false;
    FillSharepoint(pTarget, fields);
  } else if (StartsWithText(protocol, "http")) {
    if (IsAzureBlobHost(pTarget.Host) && available("azureblob:"))
      FillAzure(pTarget, fields);
    else if (IsSharepointOnlineHost(pTarget.Host) && available("sharepoint:"))
      FillSharepoint(pTarget, fields);
    else if (available("webdav:"))
      FillWebdav(pTarget, fields);
    else
      return false;
  } else {
    return false;
  }
  pFields = std::move(fields);
  return true;
}

// --- hosts ---------------------------------------------------------------------------

bool HostIsInDomain(std::string_view pHost, std::string_view pDomain) {
  if (!pHost.empty() && pHost.back() == '.')
    pHost.remove_suffix(1);
  if (pDomain.empty() || pHost.size() < pDomain.size())
    return false;
  if (!SameAsciiText(pHost.substr(pHost.size() - pDomain.size()), pDomain))
    return false;
  // The whole host, or a label boundary right before the domain.
  return pHost.size() == pDomain.size() || pHost[pHost.size() - pDomain.size() - 1] == '.';
}

bool IsSharepointOnlineHost(std::string_view pHost) {
  return HostIsInDomain(pHost, cSharepointOnlineDomain);
}

bool IsAzureBlobHost(std::string_view pHost) {
  return HostIsInDomain(pHost, cAzureBlobDomain);
}

TURL ConvertAzureToInternalURL(const TURL& pURL) {
  if (!StartsWithText(pURL.Protocol, "http") || !IsAzureBlobHost(pURL.Host))
    return pURL;
  return TAzureRemoteStorageService::ConvertToInternalURL(pURL);
}

// --- texts to targets ------------------------------------------------------------------

std::optional<TURL> ScanTargetFromClipboardText(std::string_view pText) {
  TURL url;
  if (pText.empty() || !TURL::TryParse(pText, url))
    return std::nullopt;
  if (StartsWithText(url.Protocol, "file"))
    return std::nullopt;
  if (StartsWithText(url.Protocol, "http") && !IsSharepointOnlineHost(url.Host) &&
      !IsAzureBlobHost(url.Host))
    return std::nullopt;
  return url;
}

std::optional<TURL> ScanTargetFromInitialURL(std::string_view pText) {
  if (pText.empty())
    return std::nullopt;
  TURL url;
  if (TURL::TryParse(pText, url))
    return url;
  if (TURL::TryParse("file://" + std::string(pText), url))
    return url;
  return std::nullopt;
}

std::string ScanTargetURLFieldText(const TURL& pTarget) {
  if (pTarget.IsEmpty())
    return {};
  if (pTarget.Protocol == "file")
    return pTarget.Path;
  if (pTarget.Protocol == "vdisk")
    return "vdisk:" + pTarget.Path;
  return pTarget.AsUrl({TURLCompareOption::IgnoreCredentials, TURLCompareOption::DontEncodePath});
}

TURL ScanTargetFromURLFieldText(std::string_view pText) {
  TURL url;
  if (TURL::TryParse(pText, url))
    return url;
  url = TURL::Empty();
  url.Assign(pText);
  return url;
}

std::string ScanTargetToLocation(const TURL& pTarget) {
  if (pTarget.IsEmpty())
    return {};
  if (pTarget.Protocol == "file")
    return pTarget.Path;
  if (pTarget.Protocol == "vdisk")
    return "vdisk:" + pTarget.Path;
  if (pTarget.Protocol == "azureblob") {
    // A container is named within its account: the location keeps the
    // account (never the key, which the credential store holds).
    std::string_view prefix = pTarget.Path;
    while (!prefix.empty() && prefix.front() == '/')
      prefix.remove_prefix(1);
    std::string location = "azureblob://";
    if (!pTarget.Username.empty())
      location += TURL::EncodeAuth(pTarget.Username) + "@";
    location += pTarget.Host;
    if (!prefix.empty())
      location += "/" + std::string(prefix);
    return location;
  }
  return pTarget.AsUrl(TURLCompareOption::IgnoreCredentials);
}

std::shared_ptr<IHierarchicalRoot> ScanChosenTarget(const TURL& pTarget,
                                                    const std::shared_ptr<IScanRoots>& pRoots) {
  const std::string location = ScanTargetToLocation(pTarget);
  if (location.empty())
    return nullptr;
  return TDSMCustomRoots::Scan(location, pRoots, true);
}

void IScanTargetBrowser::BrowseAndScan(const std::shared_ptr<IScanRoots>& pRoots,
                                       const TScanTargetBrowserProperties& pProperties) {
  ScanChosenTarget(Browse(pProperties), pRoots);
}

void IScanTargetBrowser::BrowseAndScan(const std::shared_ptr<IScanRoots>& pRoots,
                                       const std::string& pInitialURL) {
  TScanTargetBrowserProperties properties;
  properties.InitialURL = pInitialURL;
  BrowseAndScan(pRoots, properties);
}

namespace {

TScanTargetBrowserProperties SearchLocationProperties(std::string pLastSelectedPath) {
  TScanTargetBrowserProperties properties;
  properties.DialogTitle = Translate("Select a search location");
  properties.HeaderTitle = Translate("Select a new path");
  properties.HeaderDescription =
      Translate("Select a new path and add it to the list of available locations");
  properties.OkButtonCaption = Translate("&OK");
  properties.TargetGroupTitle = Translate("Path / URL");
  properties.TypeGroupTitle = Translate("Select type");
  properties.LocationGroupTitle = Translate("Select location");
  properties.InitialURL = std::move(pLastSelectedPath);
  properties.DetailedMode = true;
  return properties;
}

} // namespace

TScanTargetBrowserProperties
TScanTargetBrowserProperties::ForLocationPopup(std::string pLastSelectedPath) {
  return SearchLocationProperties(std::move(pLastSelectedPath));
}

TScanTargetBrowserProperties
TScanTargetBrowserProperties::ForDriveListPresenter(std::string pLastSelectedPath,
                                                    std::string pSharepointDefaultPath) {
  TScanTargetBrowserProperties properties = SearchLocationProperties(std::move(pLastSelectedPath));
  properties.HideScanSharepointSiteCollections = true;
  properties.HideOptionalSharepointPathEdit = true;
  properties.SharepointDefaultPath = std::move(pSharepointDefaultPath);
  properties.VisibleProtocols = {"webdav:", "sharepoint:"};
  return properties;
}

// --- credentials ---------------------------------------------------------------------

bool ShouldSaveCredentials(const TScanTargetFields& pFields) {
  switch (pFields.Page) {
  case P::stpSharepoint:
    return pFields.SharepointSaveCredentials;
  case P::stpSSH:
    return pFields.SSH.SaveCredentials;
  case P::stpAzure:
    return pFields.Azure.SaveCredentials;
  case P::stpS3:
    return pFields.S3.SaveCredentials;
  case P::stpWebdav:
    return pFields.WebdavSaveCredentials;
  default:
    return false;
  }
}

bool HasCredentialsToStore(const TURL& pTarget) {
  return (!pTarget.Username.empty() && !pTarget.Password.empty()) ||
         pTarget.Username.starts_with("certificate:");
}

} // namespace norvane
