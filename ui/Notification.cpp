/*
 * Shows desktop notifications through the session bus service and falls back on a beep when the
 * bus or the call fails. Notify may be called from a worker thread: it applies the user's setting,
 * moves to the GUI thread and hands over to Present, whose reply arrives later and stores the
 * service's id in fIds. That id serves twice, to replace an earlier notification of the same title
 * and to recognise a click reported to ActionInvoked.
 */
#include "ui/Notification.h"

#include "concurrency/Dispatcher.h"
#include "foundation/Exceptions.h"
#include "platform/Diagnostics.h"
#include "services/ApplicationHelper.h"
#include "settings/GlobalOptions.h"
#include "ui/Form.h"
#include "ui/detail/SessionBus.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>
#include <memory>

namespace norvane {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

std::function<void()>& BeepHandler() {
  static std::function<void()> handler;
  return handler;
}

TVELLNotification* gInstance = nullptr;

} // namespace

TVELLNotification::TVELLNotification() = default;

TVELLNotification::~TVELLNotification() {
  if (gInstance == this)
    gInstance = nullptr;
}

TVELLNotification& TVELLNotification::GetInstance() {
  // There is no lock, so this belongs on the GUI thread; Notify gets here only after its thread
  // check.
  if (!gInstance) {
    gInstance = new TVELLNotification();
    // Lives as long as the application.
    gInstance->setParent(QCoreApplication::instance());
  }
  return *gInstance;
}

void TVELLNotification::SetBeepHandler(std::function<void()> pBeep) {
  BeepHandler() = std::move(pBeep);
}

void TVELLNotification::Beep(bool pSoundEnabled) {
  if (!pSoundEnabled)
    return;
  if (const auto& handler = BeepHandler())
    handler();
  else
    QApplication::beep();
}

void TVELLNotification::Notify(std::string_view pTitle, std::string_view pMessage,
                               bool pSoundEnabled, bool pOnlyIfInBackground) {
  if (const TVellGlobalOptions* options = TVellGlobalOptions::Instance();
      options && !options->GetEnableNotifications())
    return;
  if (!TDispatcher::IsMainThread()) {
    // The queued call runs later, when the caller's text may be gone, so it carries its own
    // copies.
    if (!TDispatcher::TryQueue([title = std::string(pTitle), message = std::string(pMessage),
                                pSoundEnabled] { Notify(title, message, pSoundEnabled, true); }))
      DebugLog("Notification: no GUI thread for \"" + std::string(pTitle) + "\"");
    return;
  }
  if (pOnlyIfInBackground && QApplication::activeWindow()) {
    Beep(pSoundEnabled);
    return;
  }
  GetInstance().Present(std::string(pTitle), std::string(pMessage), pSoundEnabled);
}

void TVELLNotification::Present(const std::string& pTitle, const std::string& pMessage,
                                bool pSoundEnabled) {
  std::optional<QDBusConnection> session = detail::SessionBus();
  if (!session || !session->isConnected()) {
    DebugLog("Notification: no session bus; the beep stands in for \"" + pTitle + "\"");
    Beep(pSoundEnabled);
    return;
  }
  QDBusConnection& bus = *session;
  // The signal is connected once per bus, tracked by name; a different bus gets its own
  // connection.
  if (fConnectedBus != bus.name()) {
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(ActionInvoked(uint, QString)));
    fConnectedBus = bus.name();
  }
  const std::string name = QCoreApplication::applicationName().toStdString() + "_" + pTitle;
  const auto known = fIds.find(name);
  // 0 asks for a new notification. Since the id is stored only when the reply arrives, two with
  // the same title sent in quick succession may both be new.
  const uint32_t replaces = known == fIds.end() ? 0 : known->second;
  QVariantMap hints;
  hints.insert(QStringLiteral("suppress-sound"), !pSoundEnabled);
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // The service expects fixed argument types, so the id must stay an unsigned and the timeout a
  // signed 32-bit integer; -1 leaves the duration to the service.
  call << QString::fromStdString(TProcessState::ApplicationTitle()) << replaces << QString()
       << QString::fromStdString(pTitle) << QString::fromStdString(pMessage)
       << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << int32_t(-1);
  // Asynchronous: the GUI thread never waits for the service.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, watcher, name, pTitle, pSoundEnabled] {
            // Scheduled first so that every way out releases the watcher; deletion waits for the
            // event loop, so reading the reply below is still valid.
            watcher->deleteLater();
            const QDBusPendingReply<uint32_t> reply = *watcher;
            if (reply.isError()) {
              DebugLog("Notification: \"" + pTitle + "\" not shown (" +
                       reply.error().message().toStdString() + "); the beep stands in");
              Beep(pSoundEnabled);
              return;
            }
            fIds[name] = reply.value();
            if (OnPresented)
              OnPresented(reply.value());
          });
}

void TVELLNotification::ActionInvoked(uint pId, const QString&) {
  // The service may report clicks on other programs' notifications too, so an id not found here is
  // ignored.
  for (const auto& [name, id] : fIds)
    if (id == pId) {
      Activated();
      return;
    }
}

void TVELLNotification::Activated() {
  if (TVELLForm* main = TVELLForm::MainForm())
    TApplicationHelper::SwitchToWindow(static_cast<uintptr_t>(main->winId()));
}

} // namespace norvane
