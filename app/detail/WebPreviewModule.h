// What the preview pane asks of the web preview module
// (libnorvane-webpreview.so, built from app/module/), the one part of the
// program that links Qt WebEngine: the pane loads it when it first shows a
// web page (an item of a SharePoint search), so a start that never does
// that does not load Chromium. GUI thread only.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <string_view>

class QWidget;

namespace norvane::detail {

/// The module's file and its entry: `IWebPreviewModule*
/// NorvaneWebPreviewModule(int pVersion)`, null when pVersion is not
/// cWebPreviewModuleVersion.
inline constexpr std::string_view cWebPreviewModuleFile = "libnorvane-webpreview.so";
inline constexpr std::string_view cWebPreviewModuleEntry = "NorvaneWebPreviewModule";
/// Changes with every change of this header's types.
inline constexpr int cWebPreviewModuleVersion = 1;

/// One web view showing one page. Deleting it deletes its view.
class IWebPreview {
public:
  virtual ~IWebPreview() = default;
  /// The view, a child of the parent it was made for.
  virtual QWidget* View() = 0;
  /// Shows pUrl (http or https only; another scheme is refused: pLoaded(false)
  /// at once). The page and everything it loads stay on its own origin
  /// (scheme, host and port): requests to another one are blocked, links to
  /// another one not followed, windows, downloads and permission requests
  /// refused. pLoaded runs once on the GUI thread when the page has loaded
  /// (true) or failed (false), never after Unload or the view's end.
  virtual void Load(const QUrl& pUrl, std::function<void(bool pOk)> pLoaded) = 0;
  /// Stops the page and drops the callback of Load.
  virtual void Unload() = 0;
  /// The page's text as it shows it; pDone runs on the GUI thread unless
  /// Unload came first.
  virtual void PageText(std::function<void(const QString& pText)> pDone) = 0;
};

class IWebPreviewModule {
public:
  virtual ~IWebPreviewModule() = default;
  /// A new view under pParent in the module's one browser profile, whose
  /// cookies, storage and cache live in pProfileFolder (a folder private
  /// to the user, made by the caller; only the first call's folder counts).
  /// Chromium's sandbox is switched off only when the process runs as root,
  /// where Chromium refuses to start with it.
  virtual std::unique_ptr<IWebPreview> Create(QWidget* pParent, const QString& pProfileFolder) = 0;
  /// The profile's storage folder (empty before the first Create).
  virtual QString ProfileStoragePath() const = 0;
};

} // namespace norvane::detail
