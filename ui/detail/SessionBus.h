// The desktop session's message bus as the toasts and the taskbar progress
// reach it: the bus named by DBUS_SESSION_BUS_ADDRESS now (read at each use,
// so a changed address is followed), connected once per address. GUI thread.
#pragma once

#include <QDBusConnection>

namespace norvane::detail {

/// The connection; not connected when no session bus can be reached.
QDBusConnection SessionBus();

} // namespace norvane::detail
