// The web preview module (libnorvane-webpreview.so): Qt WebEngine behind
// IWebPreviewModule, for the preview pane's web pages. Loaded by
// app/PreviewPresenter.cpp on the first web page it shows; links Qt
// WebEngine and Qt, nothing of the program.
//
// A previewed page is somebody else's content: it runs in Chromium's
// renderer (sandboxed unless the process is root) and reaches nothing but
// its own origin. Every request to another origin is blocked, a navigation
// away from it is refused, and windows, downloads, permission prompts,
// clipboard access and plug-ins are off.
#include "app/detail/WebPreviewModule.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QWebEnginePage>
#include <QWebEngineDownloadRequest>
#include <unistd.h>

namespace norvane::detail {
namespace {

bool SameOrigin(const QUrl& pA, const QUrl& pB) {
  return pA.scheme() == pB.scheme() && pA.host().compare(pB.host(), Qt::CaseInsensitive) == 0 &&
         pA.port(pA.scheme() == QLatin1String("https") ? 443 : 80) ==
             pB.port(pB.scheme() == QLatin1String("https") ? 443 : 80);
}

bool IsWebUrl(const QUrl& pUrl) {
  return pUrl.isValid() && !pUrl.host().isEmpty() &&
         (pUrl.scheme() == QLatin1String("http") || pUrl.scheme() == QLatin1String("https"));
}

/// Lets through what stays on the page's origin, and in-page data.
class TOriginInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void SetOrigin(const QUrl& pOrigin) { fOrigin = pOrigin; }
  void interceptRequest(QWebEngineUrlRequestInfo& pInfo) override {
    const QUrl url = pInfo.requestUrl();
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("data") || scheme == QLatin1String("blob"))
      return;
    if (!fOrigin.isValid() || !SameOrigin(url, fOrigin))
      pInfo.block(true);
  }

private:
  // Set on the GUI thread, where Qt 6 calls interceptRequest too.
  QUrl fOrigin;
};

/// A page that never leaves its origin and opens nothing.
class TPreviewPage final : public QWebEnginePage {
public:
  TPreviewPage(QWebEngineProfile* pProfile, QObject* pParent) : QWebEnginePage(pProfile, pParent) {
    fInterceptor = new TOriginInterceptor(this);
    setUrlRequestInterceptor(fInterceptor);
    QWebEngineSettings* s = settings();
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
    s->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    // The result list keeps the keyboard while a page loads.
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    s->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& pOrigin, QWebEnginePage::Feature pFeature) {
              setFeaturePermission(pOrigin, pFeature, QWebEnginePage::PermissionDeniedByUser);
            });
  }
  void SetOrigin(const QUrl& pUrl) {
    fOrigin = pUrl;
    fInterceptor->SetOrigin(pUrl);
  }

protected:
  bool acceptNavigationRequest(const QUrl& pUrl, NavigationType, bool pIsMainFrame) override {
    (void)pIsMainFrame;
    return pUrl.scheme() == QLatin1String("data") || pUrl.scheme() == QLatin1String("about") ||
           (fOrigin.isValid() && SameOrigin(pUrl, fOrigin));
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
  TOriginInterceptor* fInterceptor = nullptr;
  QUrl fOrigin;
};

class TWebPreview final : public IWebPreview {
public:
  TWebPreview(QWidget* pParent, QWebEngineProfile* pProfile) {
    fView = new QWebEngineView(pParent);
    fViewAlive = fView;
    fView->setObjectName(QStringLiteral("PreviewWebView"));
    fPage = new TPreviewPage(pProfile, fView);
    fView->setPage(fPage);
    fView->setContextMenuPolicy(Qt::NoContextMenu);
  }
  ~TWebPreview() override {
    Unload();
    if (fViewAlive)
      delete fView;
  }
  QWidget* View() override { return fViewAlive ? fView : nullptr; }
  void Load(const QUrl& pUrl, std::function<void(bool)> pLoaded) override {
    Unload();
    if (!fViewAlive)
      return;
    if (!IsWebUrl(pUrl)) {
      if (pLoaded)
        pLoaded(false);
      return;
    }
    fPage->SetOrigin(pUrl);
    fLoaded = std::move(pLoaded);
    fConnection = QObject::connect(fPage, &QWebEnginePage::loadFinished, fPage, [this](bool pOk) {
      // Once: a page that loads again (its own script) is not news.
      std::function<void(bool)> loaded = std::move(fLoaded);
      fLoaded = nullptr;
      QObject::disconnect(fConnection);
      if (loaded)
        loaded(pOk);
    });
    fPage->load(pUrl);
  }
  void Unload() override {
    QObject::disconnect(fConnection);
    fLoaded = nullptr;
    ++fTextRequests;
    if (fViewAlive)
      fPage->triggerAction(QWebEnginePage::Stop);
  }
  void PageText(std::function<void(const QString&)> pDone) override {
    if (!fViewAlive)
      return;
    // Only the answer to the newest request, and none after Unload.
    const uint64_t request = ++fTextRequests;
    // The page answers empty while it is destroyed, when this may be gone.
    QPointer<QObject> alive = fViewAlive;
    fPage->toPlainText([this, alive, request, pDone = std::move(pDone)](const QString& pText) {
      if (alive && request == fTextRequests && pDone)
        pDone(pText);
    });
  }

private:
  QWebEngineView* fView = nullptr;
  /// Guards fView, which its parent may delete first; a QObject pointer,
  /// so that it is never read as a view while the view is being destroyed.
  QPointer<QObject> fViewAlive;
  TPreviewPage* fPage = nullptr; // owned by fView
  QMetaObject::Connection fConnection;
  std::function<void(bool)> fLoaded;
  uint64_t fTextRequests = 0;
};

class TWebPreviewModule final : public IWebPreviewModule {
public:
  std::unique_ptr<IWebPreview> Create(QWidget* pParent, const QString& pProfileFolder) override {
    if (!fProfile) {
      // Chromium will not start its sandbox as root; users are not root.
      if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
      // Destroyed with the application, after the views.
      fProfile = new QWebEngineProfile(QStringLiteral("norvane-preview"), QCoreApplication::instance());
      fProfile->setPersistentStoragePath(pProfileFolder);
      fProfile->setCachePath(pProfileFolder + QStringLiteral("/cache"));
      fProfile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
      fProfile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
      fProfile->setSpellCheckEnabled(false);
      QObject::connect(fProfile, &QWebEngineProfile::downloadRequested, fProfile,
                       [](QWebEngineDownloadRequest* pDownload) { pDownload->cancel(); });
    }
    return std::make_unique<TWebPreview>(pParent, fProfile);
  }
  QString ProfileStoragePath() const override {
    return fProfile ? fProfile->persistentStoragePath() : QString();
  }

private:
  QPointer<QWebEngineProfile> fProfile;
};

} // namespace
} // namespace norvane::detail

extern "C" __attribute__((visibility("default"))) norvane::detail::IWebPreviewModule*
NorvaneWebPreviewModule(int pVersion) {
  static norvane::detail::TWebPreviewModule sModule;
  return pVersion == norvane::detail::cWebPreviewModuleVersion ? &sModule : nullptr;
}
