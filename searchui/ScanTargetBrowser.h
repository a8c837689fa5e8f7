// IScanTargetBrowser: the modal chooser of a scan target (a drive, a folder,
// a disk image or a remote source) that answers the choice as a TURL, and
// TScanTargetBrowserProperties, with which its callers (the location strip's
// "Add", the ribbon's "Add directory", a destination field) fill it. The
// chooser itself is searchui/ScanTargetChooser.h; callers reach it through
// the global container. Qt-free.
#pragma once

#include "platform/Guid.h"
#include "services/NetUrl.h"

#include <memory>
#include <string>
#include <vector>

namespace norvane {

class IHierarchicalRoot;
class IScanRoots;

/// What a caller asks of the chooser.
struct TScanTargetBrowserProperties {
  /// The caption of the window and of its title label.
  std::string DialogTitle;
  /// Filled by the callers; this chooser does not show them.
  std::string HeaderTitle;
  std::string HeaderDescription;
  std::string OkButtonCaption;
  std::string TargetGroupTitle;
  std::string TypeGroupTitle;
  std::string LocationGroupTitle;
  /// The target shown at the start: a URL text or a path.
  std::string InitialURL;
  /// False limits the sources to the file system, SharePoint and Outlook
  /// (and offers no disk images).
  bool DetailedMode = false;
  bool HideScanSharepointSiteCollections = false;
  /// Hides the SharePoint path row; the server field then takes the whole
  /// address.
  bool HideOptionalSharepointPathEdit = false;
  /// A SharePoint address filled into its page at the start.
  std::string SharepointDefaultPath;
  /// Shows the field "Selected scan location:".
  bool ShowURLInputField = false;
  /// Protocol prefixes ("webdav:") that may be shown besides; empty: no
  /// limit.
  std::vector<std::string> VisibleProtocols;

  /// The record of the location strip's "Add" (its pop-up's browse): every
  /// source shown, pLastSelectedPath at the start.
  static TScanTargetBrowserProperties ForLocationPopup(std::string pLastSelectedPath);
  /// The record of the location list's own "Add directory" (the ribbon):
  /// the file system with WebDAV and SharePoint, pSharepointDefaultPath
  /// filled in, the SharePoint server field taking the whole address.
  static TScanTargetBrowserProperties ForDriveListPresenter(std::string pLastSelectedPath,
                                                            std::string pSharepointDefaultPath);
};

/// The scan-target chooser. GUI thread only.
class IScanTargetBrowser {
public:
  static constexpr TGuid IID{"{8E1C5B3A-74D2-4F6B-9A08-C3E27D61B5F4}"};
  virtual ~IScanTargetBrowser() = default;
  /// Shows the chooser modally and answers the chosen target; an empty URL
  /// (TURL::IsEmpty) when it was cancelled or closed. Credentials of the
  /// target went to the credential store before it returns. Blocking (a
  /// nested event loop).
  virtual TURL Browse(const TScanTargetBrowserProperties& pProperties) = 0;
  /// Browse, then the chosen target becomes a root of pRoots that fills in
  /// the background (ScanChosenTarget); nothing for a cancelled chooser.
  virtual void BrowseAndScan(const std::shared_ptr<IScanRoots>& pRoots,
                             const TScanTargetBrowserProperties& pProperties);
  /// BrowseAndScan with a record that holds only pInitialURL.
  void BrowseAndScan(const std::shared_ptr<IScanRoots>& pRoots, const std::string& pInitialURL);
};

/// The text a search location is added with for a chosen target: the path
/// of a "file" target, "vdisk:" and the image path of a disk image, else
/// the URL text without user name and password (an Azure container keeps
/// its account: "azureblob://account@container/prefix"). "" for an empty
/// target.
std::string ScanTargetToLocation(const TURL& pTarget);

/// Makes pTarget a root of pRoots and fills it in the background: the
/// target's location text (ScanTargetToLocation), so a remote root is named
/// without its credentials, which the credential store holds. The root, or
/// nullptr for an empty target, a location no source accepts (reported to
/// the application's exception handler) and the computer folder (every
/// drive is scanned instead).
std::shared_ptr<IHierarchicalRoot> ScanChosenTarget(const TURL& pTarget,
                                                    const std::shared_ptr<IScanRoots>& pRoots);

} // namespace norvane
