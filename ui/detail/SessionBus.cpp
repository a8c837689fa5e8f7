#include "ui/detail/SessionBus.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <cstdlib>

namespace norvane::detail {

QDBusConnection SessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address)
    return QDBusConnection::sessionBus(); // Qt's own lookup (X11 property, defaults)
  // One named connection per address: Qt keeps it for the process.
  const QString name =
      "norvane-session-" +
      QString::fromLatin1(
          QCryptographicHash::hash(QByteArray(address), QCryptographicHash::Sha1).toHex());
  QDBusConnection connection(name);
  if (connection.isConnected())
    return connection;
  QDBusConnection::disconnectFromBus(name);
  return QDBusConnection::connectToBus(QString::fromUtf8(address), name);
}

} // namespace norvane::detail
