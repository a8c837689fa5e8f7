// Which message bus the program talks to: the session's address, else the
// session's socket in XDG_RUNTIME_DIR, else none, with no bus started for the
// program (and the bus library left alone).
#include "tests/support/EnvScope.h"
#include "ui/detail/SessionBus.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace norvane {
namespace {

TEST(SessionBus, TheSessionsSocketServesWithoutAnAddressAndNothingMeansNoBus) {
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  const std::string folder = runtime.path().toStdString();
  test::TEnvScope noAddress("DBUS_SESSION_BUS_ADDRESS", nullptr);
  test::TEnvScope runtimeDir("XDG_RUNTIME_DIR", folder.c_str());
  EXPECT_FALSE(detail::SessionBus().has_value()) << "no address and no socket: no bus";

  if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
    GTEST_SKIP() << "dbus-daemon is not installed (package dbus)";
  QProcess daemon;
  daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                               QString::fromStdString("--address=unix:path=" + folder + "/bus")});
  ASSERT_TRUE(daemon.waitForStarted(60000));
  std::string address;
  while (address.empty() && daemon.waitForReadyRead(60000))
    address = daemon.readLine().trimmed().toStdString();
  ASSERT_FALSE(address.empty());
  const std::optional<QDBusConnection> bus = detail::SessionBus();
  ASSERT_TRUE(bus.has_value());
  EXPECT_TRUE(bus->isConnected());
  EXPECT_TRUE(bus->interface()->isServiceRegistered("org.freedesktop.DBus").value());
  QDBusConnection::disconnectFromBus(bus->name());
  daemon.kill();
  daemon.waitForFinished(60000);
}

} // namespace
} // namespace norvane
