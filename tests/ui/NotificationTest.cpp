// Toasts and the launcher entry's progress on a private session bus that the
// test starts: dbus-monitor sees what the program sends, a stand-in
// notification service answers (or none does), and the beep stands in where
// no toast can be shown.
#include "ui/Notification.h"

#include "UiTestSupport.h"
#include "concurrency/Dispatcher.h"
#include "services/ApplicationHelper.h"
#include "settings/GlobalOptions.h"
#include "ui/Form.h"
#include "ui/ProgressBar.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace norvane {
namespace {

using test::kHangMs;
using test::PumpUntil;

/// A session bus of the test's own (dbus-daemon), and the environment that
/// names it while the object lives.
class TPrivateBus {
public:
  TPrivateBus() {
    fDaemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!fDaemon.waitForStarted(kHangMs))
      return;
    while (fAddress.empty() && fDaemon.waitForReadyRead(kHangMs))
      fAddress = fDaemon.readLine().trimmed().toStdString();
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      fPrevious = previous;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", fAddress.c_str(), 1);
  }
  ~TPrivateBus() {
    if (fPrevious)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", fPrevious->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fDaemon.kill();
    fDaemon.waitForFinished(kHangMs);
  }
  const std::string& Address() const { return fAddress; }
  bool Running() const { return !fAddress.empty(); }

private:
  QProcess fDaemon;
  std::string fAddress;
  std::optional<std::string> fPrevious;
};

/// dbus-monitor on a bus, its output read line by line.
class TMonitor {
public:
  explicit TMonitor(const std::string& pAddress) {
    fProcess.start("dbus-monitor", {"--address", QString::fromStdString(pAddress)});
    // Ready once the bus took its name away: that happens when it has
    // become a monitor, so nothing sent after it is missed.
    fReady = fProcess.waitForStarted(kHangMs) && WaitForLine("member=NameLost");
  }
  ~TMonitor() {
    fProcess.kill();
    fProcess.waitForFinished(kHangMs);
  }
  bool Ready() const { return fReady; }
  /// Reads lines until one holds pText (true), or the monitor ends or hangs.
  bool WaitForLine(const std::string& pText) {
    for (std::string line = NextLine(); !line.empty(); line = NextLine())
      if (line.find(pText) != std::string::npos)
        return true;
    return false;
  }
  /// Everything read so far.
  const std::string& Seen() const { return fSeen; }

private:
  std::string NextLine() {
    while (!fProcess.canReadLine())
      if (!fProcess.waitForReadyRead(kHangMs))
        return {};
    const std::string line = fProcess.readLine().toStdString();
    fSeen += line;
    return line;
  }
  QProcess fProcess;
  bool fReady = false;
  std::string fSeen;
};

/// The beeps heard while it lives.
class TBeepCounter {
public:
  TBeepCounter() {
    TVELLNotification::SetBeepHandler([this] { ++Count; });
  }
  ~TBeepCounter() { TVELLNotification::SetBeepHandler({}); }
  int Count = 0;
};

bool HaveDBusTools() {
  return !QStandardPaths::findExecutable("dbus-daemon").isEmpty() &&
         !QStandardPaths::findExecutable("dbus-monitor").isEmpty();
}

#define REQUIRE_DBUS()                                                                             \
  if (!HaveDBusTools())                                                                            \
  GTEST_SKIP() << "dbus-daemon and dbus-monitor are missing (scripts/install-deps)"

} // namespace

/// A notification service on the private bus, answering Notify with ids
/// from 7 on and recording the calls.
class TFakeNotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
  explicit TFakeNotificationService(const std::string& pAddress)
      : fBus(QDBusConnection::connectToBus(QString::fromStdString(pAddress), "fake-service")) {
    fBus.registerObject("/org/freedesktop/Notifications", this, QDBusConnection::ExportAllSlots);
    fRegistered = fBus.registerService("org.freedesktop.Notifications");
  }
  ~TFakeNotificationService() override { QDBusConnection::disconnectFromBus("fake-service"); }
  bool Registered() const { return fRegistered; }
  void Click(uint pId) {
    QDBusMessage signal = QDBusMessage::createSignal(
        "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
    signal << pId << QString("default");
    fBus.send(signal);
  }
  std::vector<uint> ReplacesIds;
  std::vector<QString> Titles;

public Q_SLOTS:
  uint Notify(const QString&, uint pReplacesId, const QString&, const QString& pSummary,
              const QString&, const QStringList&, const QVariantMap&, int) {
    ReplacesIds.push_back(pReplacesId);
    Titles.push_back(pSummary);
    return pReplacesId ? pReplacesId : fNext++;
  }

private:
  QDBusConnection fBus;
  bool fRegistered = false;
  uint fNext = 7;
};

namespace {

TEST(Notification, ToastIsSentOverTheSessionBus) {
  REQUIRE_DBUS();
  TPrivateBus bus;
  ASSERT_TRUE(bus.Running());
  TMonitor monitor(bus.Address());
  ASSERT_TRUE(monitor.Ready());
  TFakeNotificationService service(bus.Address());
  ASSERT_TRUE(service.Registered());
  TBeepCounter beeps;
  std::vector<uint32_t> presented;
  TVELLNotification::GetInstance().OnPresented = [&](uint32_t pId) { presented.push_back(pId); };
  TVELLNotification::Notify("Copy finished", "12 files copied to /mnt/archive", true, false);
  EXPECT_TRUE(monitor.WaitForLine("member=Notify")) << monitor.Seen();
  EXPECT_TRUE(monitor.WaitForLine("string \"Copy finished\"")) << monitor.Seen();
  EXPECT_TRUE(monitor.WaitForLine("string \"12 files copied to /mnt/archive\"")) << monitor.Seen();
  ASSERT_TRUE(PumpUntil([&] { return presented.size() == 1; }));
  EXPECT_EQ(presented[0], 7u);
  // The same title replaces the earlier toast.
  TVELLNotification::Notify("Copy finished", "3 more files", true, false);
  ASSERT_TRUE(PumpUntil([&] { return presented.size() == 2; }));
  EXPECT_EQ(service.ReplacesIds, (std::vector<uint>{0, 7}));
  // A click on the toast brings the main window to the front.
  TVELLForm main;
  TVELLForm::SetMainForm(&main);
  std::optional<uintptr_t> switched;
  TApplicationHooks hooks;
  hooks.SwitchToWindow = [&](uintptr_t pHandle) { switched = pHandle; };
  TApplicationHelper::SetHooks(hooks);
  service.Click(7);
  EXPECT_TRUE(PumpUntil([&] { return switched.has_value(); }));
  EXPECT_EQ(switched.value_or(0), static_cast<uintptr_t>(main.winId()));
  TApplicationHelper::SetHooks({});
  TVELLForm::SetMainForm(nullptr);
  TVELLNotification::GetInstance().OnPresented = nullptr;
  EXPECT_EQ(beeps.Count, 0);
}

TEST(Notification, WithoutAServiceTheBeepStandsIn) {
  REQUIRE_DBUS();
  TPrivateBus bus;
  ASSERT_TRUE(bus.Running());
  TMonitor monitor(bus.Address());
  ASSERT_TRUE(monitor.Ready());
  TBeepCounter beeps;
  TVELLNotification::Notify("Search finished", "No service listens", true, false);
  // The call went out, nobody answered it, and the beep was heard.
  EXPECT_TRUE(monitor.WaitForLine("member=Notify")) << monitor.Seen();
  EXPECT_TRUE(PumpUntil([&] { return beeps.Count == 1; }));
  // Without the sound flag the fallback is silent.
  TVELLNotification::Notify("Search finished", "quiet", false, false);
  EXPECT_TRUE(monitor.WaitForLine("string \"quiet\"")) << monitor.Seen();
  EXPECT_EQ(beeps.Count, 1);
}

TEST(Notification, WithoutABusTheBeepStandsIn) {
  const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = previous ? previous : "";
  QTemporaryDir dir;
  ::setenv("DBUS_SESSION_BUS_ADDRESS",
           ("unix:path=" + dir.filePath("no-bus").toStdString()).c_str(), 1);
  TBeepCounter beeps;
  TVELLNotification::Notify("Index ready", "text", true, false);
  EXPECT_EQ(beeps.Count, 1);
  if (previous)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(Notification, ForegroundProgramOnlyBeeps) {
  TBeepCounter beeps;
  QWidget window;
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(PumpUntil([] { return QApplication::activeWindow() != nullptr; }));
  TVELLNotification::Notify("Done", "in front", true, true);
  EXPECT_EQ(beeps.Count, 1);
  // From a worker the call is queued as one for the background only.
  std::thread worker([] { TVELLNotification::Notify("Done", "from a worker", true, false); });
  worker.join();
  EXPECT_TRUE(PumpUntil([&] { return beeps.Count == 2; }));
}

TEST(Notification, SwitchedOffInTheSettingsNothingHappens) {
  QTemporaryDir dir;
  TGlobalOptionsConfig config = TGlobalOptionsConfig::Default();
  config.XMLFileName = dir.filePath("options.xml").toStdString();
  config.ReadOptionsAfterCreation = false;
  config.SaveOptionsBeforeDestroy = TSaveBeforeDestroy::sbdNever;
  TVellGlobalOptions options(config);
  ASSERT_EQ(TVellGlobalOptions::Instance(), &options);
  options.SetEnableNotifications(false);
  TBeepCounter beeps;
  QWidget window;
  window.show();
  QApplication::setActiveWindow(&window);
  TVELLNotification::Notify("Done", "switched off", true, true);
  std::thread worker([] { TVELLNotification::Notify("Done", "switched off", true, true); });
  worker.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(beeps.Count, 0);
}

// --- The launcher entry's progress ---------------------------------------------------

TEST(ProgressBarLauncherEntry, StepsReachTheLauncherEntry) {
  REQUIRE_DBUS();
  TPrivateBus bus;
  ASSERT_TRUE(bus.Running());
  TMonitor monitor(bus.Address());
  ASSERT_TRUE(monitor.Ready());
  QWidget window;
  auto* bar = new TVellProgressBar(&window);
  window.show();
  bar->SetMax(4);
  bar->SetMarquee(true);
  bar->Show();
  bar->StepIt(1);
  // Stepping leaves the marquee: a value shows on the launcher entry.
  EXPECT_FALSE(bar->GetMarquee());
  EXPECT_DOUBLE_EQ(bar->TaskbarProgress(), 0.25);
  EXPECT_TRUE(monitor.WaitForLine("member=Update")) << monitor.Seen();
  EXPECT_TRUE(monitor.WaitForLine("application://norvane.desktop")) << monitor.Seen();
  EXPECT_TRUE(monitor.WaitForLine("double 0.25")) << monitor.Seen();
  // Switched off, the entry's progress is cleared.
  bar->SetShowInTaskbar(false);
  EXPECT_EQ(bar->TaskbarProgress(), -1);
  EXPECT_TRUE(monitor.WaitForLine("boolean false")) << monitor.Seen();
}

TEST(ProgressBar, RunStateCaptionAndWorkers) {
  QWidget window;
  auto* bar = new TVellProgressBar(&window);
  window.show();
  bar->Show();
  bar->Cancel();
  EXPECT_TRUE(bar->IsCancellationRequested());
  bar->Show();
  EXPECT_FALSE(bar->IsCancellationRequested());
  bar->SetCaption("Reading the index");
  EXPECT_EQ(bar->toolTip(), "Reading the index");
  bar->SetMax(10);
  bar->StepBy(3);
  EXPECT_EQ(bar->value(), 3);
  // A worker reports; the widget follows on the GUI thread.
  std::thread worker([bar] { bar->StepIt(4); });
  worker.join();
  EXPECT_EQ(bar->GetPosition(), 7);
  EXPECT_TRUE(PumpUntil([bar] { return bar->value() == 7; }));
  bar->Close();
  EXPECT_EQ(bar->GetPosition(), 0);
  EXPECT_TRUE(bar->isHidden());
}

} // namespace
} // namespace norvane

#include "NotificationTest.moc"

namespace norvane {
namespace {

// A worker that tells something after the window's dispatcher is gone (a
// run ending while the program closes) is dropped, instead of queueing onto
// its own thread again and again until its stack ends.
TEST(Notification, AWorkerWithoutADispatcherTellsNothingAndReturns) {
  const std::shared_ptr<IDispatcher> kept = TDispatcher::Current();
  TDispatcher::Install(nullptr);
  TBeepCounter beeps;
  std::thread worker([] { TVELLNotification::Notify("Done", "after the window", true, false); });
  worker.join();
  TDispatcher::Install(kept);
  EXPECT_EQ(beeps.Count, 0);
}

} // namespace
} // namespace norvane
