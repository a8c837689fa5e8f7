// A session bus of the test's own (dbus-daemon) with a stand-in for the
// desktop's settings portal on it: it answers Read for the colour scheme as
// the real portal does (the value wrapped in one or two variants) and sends
// SettingChanged when the test changes the scheme; it may hold its answers
// until the test lets them go (a slow portal). The stand-in runs on a
// thread of its own, so that a caller on the GUI thread may wait for its
// answer. Only for the tests of the Qt folders.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace norvane::test {

/// A bus of its own, named by DBUS_SESSION_BUS_ADDRESS while the object
/// lives. Running() is false where dbus-daemon is missing.
class TPrivateSessionBus {
public:
  static bool Available() { return !QStandardPaths::findExecutable("dbus-daemon").isEmpty(); }

  TPrivateSessionBus() {
    if (!Available())
      return;
    fDaemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!fDaemon.waitForStarted(60000))
      return;
    while (fAddress.empty() && fDaemon.waitForReadyRead(60000))
      fAddress = fDaemon.readLine().trimmed().toStdString();
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      fPrevious = previous;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", fAddress.c_str(), 1);
  }
  ~TPrivateSessionBus() {
    if (fPrevious)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", fPrevious->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (fDaemon.state() != QProcess::NotRunning) {
      fDaemon.kill();
      fDaemon.waitForFinished(60000);
    }
  }
  const std::string& Address() const { return fAddress; }
  bool Running() const { return !fAddress.empty(); }

private:
  QProcess fDaemon;
  std::string fAddress;
  std::optional<std::string> fPrevious;
};

/// org.freedesktop.portal.Desktop with the Settings interface's Read and
/// SettingChanged for org.freedesktop.appearance color-scheme.
class TFakeSettingsPortal : public QDBusVirtualObject {
public:
  /// pWrapping: how many variants wrap the number in Read's answer (the
  /// portal's older versions answer with two).
  TFakeSettingsPortal(const std::string& pAddress, uint pScheme, int pWrapping = 2)
      : fScheme(pScheme), fWrapping(pWrapping) {
    fThread.start();
    moveToThread(&fThread);
    fBus = QDBusConnection::connectToBus(QString::fromStdString(pAddress), "fake-portal");
    fBus.registerVirtualObject("/org/freedesktop/portal/desktop", this);
    fRegistered = fBus.registerService("org.freedesktop.portal.Desktop");
  }
  ~TFakeSettingsPortal() override {
    fBus.unregisterObject("/org/freedesktop/portal/desktop");
    QDBusConnection::disconnectFromBus("fake-portal");
    fThread.quit();
    fThread.wait();
  }
  bool Registered() const { return fRegistered; }
  int Reads() const { return fReads.load(); }

  /// A portal slow to answer: reads from now on wait until AnswerHeldReads
  /// (as on a busy machine, where the answer comes after the reader's wait).
  void HoldReads() { fHolding.store(true); }
  /// Answers the reads that wait, with the scheme of now, and answers at
  /// once again. Any thread.
  void AnswerHeldReads() {
    std::vector<QDBusMessage> held;
    {
      std::lock_guard lock(fHeldLock);
      fHolding.store(false);
      held.swap(fHeld);
    }
    for (const QDBusMessage& message : held)
      fBus.send(Answer(message));
  }
  int HeldReads() const {
    std::lock_guard lock(fHeldLock);
    return static_cast<int>(fHeld.size());
  }

  /// The desktop changes its scheme: the new value, then the signal.
  void Change(uint pScheme) {
    fScheme.store(pScheme);
    QDBusMessage signal = QDBusMessage::createSignal(
        "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
    signal << QString("org.freedesktop.appearance") << QString("color-scheme")
           << QVariant::fromValue(QDBusVariant(QVariant::fromValue(fScheme.load())));
    fBus.send(signal);
  }

  QString introspect(const QString&) const override {
    return R"(<interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface>)";
  }

  bool handleMessage(const QDBusMessage& pMessage, const QDBusConnection& pConnection) override {
    if (pMessage.interface() != "org.freedesktop.portal.Settings" || pMessage.member() != "Read")
      return false;
    ++fReads;
    const QList<QVariant> arguments = pMessage.arguments();
    if (arguments.size() != 2 || arguments[0].toString() != "org.freedesktop.appearance" ||
        arguments[1].toString() != "color-scheme") {
      pConnection.send(pMessage.createErrorReply("org.freedesktop.portal.Error.NotFound",
                                                 "Requested setting not found"));
      return true;
    }
    {
      std::lock_guard lock(fHeldLock);
      if (fHolding.load()) {
        pMessage.setDelayedReply(true);
        fHeld.push_back(pMessage);
        return true;
      }
    }
    pConnection.send(Answer(pMessage));
    return true;
  }

private:
  QDBusMessage Answer(const QDBusMessage& pRead) const {
    QVariant value = QVariant::fromValue(fScheme.load());
    for (int i = 1; i < fWrapping; ++i)
      value = QVariant::fromValue(QDBusVariant(value));
    return pRead.createReply(QVariant::fromValue(QDBusVariant(value)));
  }

  QThread fThread;
  QDBusConnection fBus{QString()};
  std::atomic<uint> fScheme;
  int fWrapping;
  std::atomic<int> fReads{0};
  std::atomic<bool> fHolding{false};
  mutable std::mutex fHeldLock;
  std::vector<QDBusMessage> fHeld; // guarded by fHeldLock
  bool fRegistered = false;
};

} // namespace norvane::test
