// IScanTargetBrowser: the modal chooser of a scan target (a drive, a folder,
// a disk image or a remote source) that answers the choice as a TURL, and
// TScanTargetBrowserProperties, with which its callers (the location strip's
// "Add", the ribbon's "Add directory", a destination field) fill it. The
// chooser itself is searchui/ScanTargetChooser.h; callers reach it through
// the global container. Qt-free.
#pragma once

#include "platform/Guid.h"
#include "services/NetUrl.h"

#include <string>
#include <vector>

namespace norvane {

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
};

/// The text a search location is added with for a chosen target: the path
/// of a "file" target, "vdisk:" and the image path of a disk image, else
/// the URL text without user name and password. "" for an empty target.
std::string ScanTargetToLocation(const TURL& pTarget);

} // namespace norvane
