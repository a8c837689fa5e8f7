// The desktop session's message bus as the toasts, the taskbar progress and
// the colour scheme reach it: the bus named by DBUS_SESSION_BUS_ADDRESS now
// (read at each use, so a changed address is followed), else the session's
// socket in XDG_RUNTIME_DIR; connected once per address. GUI thread.
#pragma once

#include <QDBusConnection>
#include <optional>

namespace norvane::detail {

/// The connection (not connected when the bus does not answer); none when the
/// session names no bus. No bus is started for the program, and without one
/// the message bus library is not touched at all.
std::optional<QDBusConnection> SessionBus();

} // namespace norvane::detail
