#include "ui/detail/SessionBus.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace norvane::detail {

namespace {

/// The session's bus address; empty when it names none.
std::string SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return address;
  // The session's own socket, as the bus library looks for it; its other
  // fallback would start a bus daemon for the program.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat status {};
    if (::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
      return "unix:path=" + socket;
  }
  return {};
}

} // namespace

std::optional<QDBusConnection> SessionBus() {
  const std::string address = SessionBusAddress();
  if (address.empty())
    return std::nullopt;
  // One named connection per address: Qt keeps it for the process.
  const QString name =
      "norvane-session-" +
      QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(address),
                                                   QCryptographicHash::Sha1)
                              .toHex());
  QDBusConnection connection(name);
  if (connection.isConnected())
    return connection;
  QDBusConnection::disconnectFromBus(name);
  return QDBusConnection::connectToBus(QString::fromStdString(address), name);
}

} // namespace norvane::detail
