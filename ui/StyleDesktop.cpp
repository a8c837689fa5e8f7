/*
 * Decides whether the desktop wants dark or light and keeps that decision current. Start
 * subscribes to the portal's change signal, sends one read and waits briefly for it; the reply, a
 * late reply and each later signal all end in fPortal, and Decide then weighs fPortal against
 * GTK_THEME and the desktop's palette. Decide is the single place that writes fDark and the shared
 * system UI state and that calls OnChanged. Without a session bus the same path runs with fPortal
 * empty, so the fallbacks decide.
 */
#include "ui/StyleDesktop.h"

#include "model/UITypes.h"
#include "services/Debug.h"
#include "ui/Style.h"
#include "ui/detail/SessionBus.h"

#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace norvane {
namespace {

const QString cPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString cPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString cSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString cAppearance = QStringLiteral("org.freedesktop.appearance");
const QString cColorScheme = QStringLiteral("color-scheme");

/// The number inside a portal value: older portals wrap Read's answer in a
/// second variant.
std::optional<uint32_t> SchemeValue(QVariant pValue) {
  // Unwraps at most three layers, so a variant holding a variant holding 1 yields 1. The exact
  // type check keeps a plain number out of the loop.
  for (int depth = 0; depth < 3 && pValue.canConvert<QDBusVariant>() &&
                      pValue.metaType() == QMetaType::fromType<QDBusVariant>();
       ++depth)
    pValue = pValue.value<QDBusVariant>().variant();
  bool ok = false;
  const uint value = pValue.toUInt(&ok);
  // A value that is no number counts as no answer, which sends DecideDark on to its fallbacks.
  if (!ok)
    return std::nullopt;
  return value;
}

} // namespace

TDesktopColorScheme::TDesktopColorScheme(QObject* pParent) : QObject(pParent) {}

TDesktopColorScheme::~TDesktopColorScheme() {
  StopListening();
}

bool TDesktopColorScheme::DecideDark(std::optional<uint32_t> pPortalValue,
                                     std::string_view pGtkTheme, const QColor& pPlatformWindow) {
  // An empty optional equals neither constant, so a missing answer falls through to the theme just
  // as cNoPreference or an unknown number does.
  if (pPortalValue == cPreferDark)
    return true;
  if (pPortalValue == cPreferLight)
    return false;
  // The view is copied because it is lowered in place: "Adwaita:Dark" becomes "adwaita:dark" and
  // matches. The cast to unsigned char keeps tolower defined for bytes above 127.
  std::string theme(pGtkTheme);
  std::transform(theme.begin(), theme.end(), theme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (theme.ends_with(":dark") || theme.ends_with("-dark"))
    return true;
  // A theme that is named without a dark suffix settles for light; the window colour is consulted
  // only when no theme is set.
  if (!theme.empty())
    return false;
  // Lightness runs from 0 to 255, so 127 is dark and 128 is light. An invalid colour gives light.
  return pPlatformWindow.isValid() && pPlatformWindow.lightness() < 128;
}

void TDesktopColorScheme::Start(int pTimeoutMs) {
  // Drops the former subscription, pending read and value, so that a repeated Start neither
  // listens twice nor decides on an old answer.
  StopListening();
  fPortal.reset();
  std::optional<QDBusConnection> bus = detail::SessionBus();
  if (bus && bus->isConnected()) {
    fBus = std::make_unique<QDBusConnection>(*bus);
    // The bus finds the slot's argument types by name: QDBusVariant's name
    // is known only once the type is registered.
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before the read is sent, so a change between the two is not missed. The slot is
    // named by its signature as text, here and in StopListening; both must follow any change to
    // the declaration, as a mismatch shows only at run time.
    fListening = fBus->connect(cPortalService, cPortalPath, cSettingsInterface,
                               QStringLiteral("SettingChanged"), this,
                               SLOT(SettingChanged(QString, QString, QDBusVariant)));
    if (!fListening)
      TDebug::Log("Desktop colour scheme: changes of the settings portal cannot be followed");
    QDBusMessage read = QDBusMessage::createMethodCall(cPortalService, cPortalPath,
                                                       cSettingsInterface, QStringLiteral("Read"));
    read << cAppearance << cColorScheme;
    // The read runs on the bus's own thread, so the wait needs no event loop
    // here; on a busy machine the answer may come after it and still
    // decides (the bus gives up after its own default time).
    const QDBusPendingCall call = fBus->asyncCall(read);
    // At least 1 ms, so zero or a negative timeout cannot turn into a deadline that never expires.
    const QDeadlineTimer deadline(std::max(pTimeoutMs, 1));
    while (!call.isFinished() && !deadline.hasExpired())
      QThread::msleep(1);
    if (call.isFinished()) {
      TakeReadAnswer(call.reply());
    } else {
      TDebug::Log("Desktop colour scheme: the settings portal did not answer within " +
                  std::to_string(pTimeoutMs) + " ms; its answer decides when it comes");
      fPendingRead = new QDBusPendingCallWatcher(call, this);
      connect(fPendingRead, &QDBusPendingCallWatcher::finished, this,
              [this](QDBusPendingCallWatcher* pWatcher) {
                // Deleted later, because the watcher is still emitting its signal here.
                pWatcher->deleteLater();
                // StopListening clears fPendingRead, so a watcher from an earlier Start no longer
                // matches and its answer is ignored.
                if (pWatcher != fPendingRead)
                  return;
                // Cleared before Decide, whose OnChanged may call Start again.
                fPendingRead = nullptr;
                TakeReadAnswer(pWatcher->reply());
                Decide();
              });
    }
  }
  // Runs in every case, so there is a decision when Start returns even if the portal has yet to
  // answer.
  Decide();
}

void TDesktopColorScheme::TakeReadAnswer(const QDBusMessage& pReply) {
  if (pReply.type() == QDBusMessage::ReplyMessage && !pReply.arguments().isEmpty())
    fPortal = SchemeValue(pReply.arguments().constFirst());
  else
    TDebug::Log("Desktop colour scheme: no answer from the settings portal (" +
                pReply.errorName().toStdString() + ")");
}

void TDesktopColorScheme::StopListening() {
  // A read still on its way belongs to the start it was made for.
  if (fPendingRead) {
    fPendingRead->deleteLater();
    fPendingRead = nullptr;
  }
  if (fBus && fListening)
    fBus->disconnect(cPortalService, cPortalPath, cSettingsInterface,
                     QStringLiteral("SettingChanged"), this,
                     SLOT(SettingChanged(QString, QString, QDBusVariant)));
  fListening = false;
  fBus.reset();
}

void TDesktopColorScheme::SettingChanged(const QString& pNamespace, const QString& pKey,
                                         const QDBusVariant& pValue) {
  // The signal reports other settings of the portal too; only the colour scheme concerns this
  // class.
  if (pNamespace != cAppearance || pKey != cColorScheme)
    return;
  fPortal = SchemeValue(pValue.variant());
  Decide();
}

void TDesktopColorScheme::Decide() {
  const char* gtkTheme = std::getenv("GTK_THEME");
  // getenv gives null for an unset variable, which a string_view must not be built from. The
  // desktop's palette is used rather than the application's current one, which would feed the
  // program's own style back into the decision.
  const bool dark = DecideDark(fPortal, gtkTheme ? gtkTheme : "",
                               DesktopPalette().color(QPalette::Active, QPalette::Window));
  TSystemUIState state = GetSystemUIState();
  // Compared with the recorded state as well as fDark, so OnChanged also runs when the two had
  // drifted apart.
  const bool changed = state.AppsUseDarkTheme != dark || dark != fDark;
  state.AppsUseDarkTheme = dark;
  SetSystemUIState(state);
  fDark = dark;
  // Called last, so that a handler reading PrefersDark or the recorded state sees the new wish.
  if (changed && OnChanged)
    OnChanged(dark);
}

} // namespace norvane
