// The desktop's wish for a light or a dark colour scheme, which the Auto
// style follows. Qt 6.4 has no colour-scheme hint of its own, so it is read
// where the Linux desktops publish it: the freedesktop settings portal
// (org.freedesktop.appearance color-scheme on the session bus), which also
// reports each change; without an answer from the portal, a GTK_THEME that
// names a dark variant, and last the lightness of the palette the platform
// gave the program before its own style replaced it. Besides, the desktop's
// palette and font as the platform gave them, which the program's style
// starts from.
//
// GUI thread only.
#pragma once

#include <QDBusVariant>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class QColor;
class QDBusConnection;
class QDBusMessage;
class QDBusPendingCallWatcher;

namespace norvane {

/// The program's font for the desktop's: DejaVu Sans at 9 points, or at the
/// desktop's size where that is larger (a large-font setting). Pure.
QFont ProgramFont(const QFont& pDesktopFont);
/// The application's palette as the platform gave it, before the first
/// ApplyProgramStyle replaced it (the default palette without an
/// application): how the desktop's own theme looks. GUI thread.
QPalette DesktopPalette();

class TDesktopColorScheme : public QObject {
  Q_OBJECT

public:
  /// The portal's values of color-scheme.
  static constexpr uint32_t cNoPreference = 0;
  static constexpr uint32_t cPreferDark = 1;
  static constexpr uint32_t cPreferLight = 2;

  explicit TDesktopColorScheme(QObject* pParent = nullptr);
  ~TDesktopColorScheme() override;

  /// Reads the desktop's wish now, waiting at most pTimeoutMs for the
  /// portal, records it for the style helper (SetSystemUIState) and from
  /// then on follows the portal's change signal. A portal that answers
  /// after the wait still decides when its answer comes (OnChanged runs
  /// then, if the wish differs from what was decided without it). A second
  /// call reads again; an answer still due to the first is dropped.
  void Start(int pTimeoutMs);
  /// The wish last read (false before Start).
  bool PrefersDark() const { return fDark; }
  /// The portal's last answer; none when it did not answer or has no such
  /// setting.
  std::optional<uint32_t> PortalValue() const { return fPortal; }

  /// Runs after the wish changed (the recorded state holds it already).
  std::function<void(bool pDark)> OnChanged;

  /// Dark or light from what the desktop says: the portal's value decides
  /// when it prefers one; else a GTK_THEME of the form "Name:dark" or
  /// "Name-dark" (any case) asks for dark; else a dark platform window
  /// colour does. Pure.
  static bool DecideDark(std::optional<uint32_t> pPortalValue, std::string_view pGtkTheme,
                         const QColor& pPlatformWindow);

private Q_SLOTS:
  // Complete types in the signature: the bus matches the signal's
  // arguments against the slot's registered types.
  void SettingChanged(const QString& pNamespace, const QString& pKey, const QDBusVariant& pValue);

private:
  void Decide();
  void StopListening();
  /// The portal's answer to the read (an error keeps no value).
  void TakeReadAnswer(const QDBusMessage& pReply);

  std::unique_ptr<QDBusConnection> fBus; // the bus whose signal is followed
  std::optional<uint32_t> fPortal;
  bool fDark = false;
  bool fListening = false;
  QDBusPendingCallWatcher* fPendingRead = nullptr; // child; the read after the wait
};

} // namespace norvane
