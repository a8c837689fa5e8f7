// The desktop a screen reader meets, for the tests of the Qt folders: an X
// server (Xvfb), a session bus (dbus-daemon) and the accessibility bus on it
// (at-spi-bus-launcher, which starts the AT-SPI registry), all of the test's
// own and ended with it, and the processes around them whose output a test
// reads by lines: a child of the test executable on the xcb platform, and
// tests/ui/atspi_table.py, a pyatspi client as Orca uses it.
#pragma once

#include "platform/Process.h"
#include "tests/support/EnvScope.h"
#include "tests/support/TestPaths.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace norvane::test {

/// Bound of every wait: only a hang reaches it.
inline constexpr int kDesktopHangMs = 120000;
inline constexpr const char* kPython = "/usr/bin/python3";
inline constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";

/// One line from a descriptor within pBoundMs; nullopt at its end or after
/// the bound.
inline std::optional<std::string> ReadLine(int pFd, int pBoundMs = kDesktopHangMs) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(pBoundMs);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0)
      return std::nullopt;
    pollfd poller{pFd, POLLIN, 0};
    const int ready = ::poll(&poller, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return std::nullopt;
    char c = 0;
    if (::read(pFd, &c, 1) <= 0)
      return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n')
      return line;
    line += c;
  }
}

inline void Stop(TSpawnedProcess& pProcess) {
  if (pProcess.Handle && pProcess.Handle->IsRunning())
    pProcess.Handle->Terminate(5000);
}

/// An X server (Xvfb) of the test's own on a display number it picks
/// itself, ended with the object or by Stop. Display() is empty when it
/// did not start.
class TXvfbDisplay {
public:
  explicit TXvfbDisplay(const std::string& pScreen = "640x480x24") {
    TSpawnRequest request;
    request.Arguments = {"Xvfb", "-displayfd", "1", "-screen", "0", pScreen, "-nolisten", "tcp"};
    request.StandardOutput = TStdioMode::Pipe;
    request.StandardError = TStdioMode::Null;
    fServer = SpawnProcess(request);
    if (const std::optional<std::string> number = ReadLine(fServer.Output.Get()))
      fDisplay = ":" + *number;
  }
  ~TXvfbDisplay() { Stop(); }
  TXvfbDisplay(const TXvfbDisplay&) = delete;
  TXvfbDisplay& operator=(const TXvfbDisplay&) = delete;

  /// ":N", or empty when the server did not report its display.
  const std::string& Display() const { return fDisplay; }
  void Stop() { test::Stop(fServer); }

private:
  TSpawnedProcess fServer;
  std::string fDisplay;
};

/// The request that starts the program pProgram on the X display pDisplay
/// with pArguments, its home, configuration, data and cache below pHome (so
/// that nothing of the machine's user is read or changed), on X11 whatever
/// the test's own platform is.
inline TSpawnRequest ProgramOnDisplay(const std::string& pProgram, const std::string& pDisplay,
                                      const std::filesystem::path& pHome,
                                      const std::vector<std::string>& pArguments) {
  TSpawnRequest request;
  request.Arguments = {"env",
                       "DISPLAY=" + pDisplay,
                       "HOME=" + pHome.string(),
                       "XDG_CONFIG_HOME=" + (pHome / "config").string(),
                       "XDG_DATA_HOME=" + (pHome / "data").string(),
                       "XDG_CACHE_HOME=" + (pHome / "cache").string(),
                       "WAYLAND_DISPLAY=",
                       "QT_QPA_PLATFORM=xcb",
                       pProgram};
  request.Arguments.insert(request.Arguments.end(), pArguments.begin(), pArguments.end());
  return request;
}

/// Xvfb, a session bus and the accessibility bus on it, named by DISPLAY
/// and DBUS_SESSION_BUS_ADDRESS while the object lives.
class TAccessibilityDesktop {
public:
  TAccessibilityDesktop() {
    for (const char* program : {"Xvfb", "dbus-daemon", "dbus-send"})
      if (norvane::FindProgram(program).empty()) {
        fMissing = fmt::format("{} is missing (scripts/install-deps installs it)", program);
        return;
      }
    for (const char* file : {kPython, kBusLauncher})
      if (!std::filesystem::exists(file)) {
        fMissing = fmt::format("{} is missing (scripts/install-deps installs at-spi2-core)", file);
        return;
      }
    TSpawnRequest probe;
    probe.Arguments = {kPython, "-c", "import pyatspi"};
    if (RunProcess(probe, {}, kDesktopHangMs).ExitCode != 0) {
      fMissing = "pyatspi is missing (scripts/install-deps installs python3-pyatspi)";
      return;
    }
    fServer.emplace("800x600x24");
    if (fServer->Display().empty()) {
      fMissing = "Xvfb did not start";
      return;
    }
    fDisplay.emplace("DISPLAY", fServer->Display().c_str());
    fBus = Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const std::optional<std::string> address = ReadLine(fBus.Output.Get());
    if (!address) {
      fMissing = "dbus-daemon did not start";
      return;
    }
    fAddress.emplace("DBUS_SESSION_BUS_ADDRESS", address->c_str());
    // A bus named outright would win over the one the launcher starts.
    fAtSpiAddress.emplace("AT_SPI_BUS_ADDRESS", nullptr);
    // Started here rather than by the bus, so that the test knows it and
    // ends it; it starts the accessibility bus and, on it, the registry.
    fLauncher = Start({kBusLauncher, "--launch-immediately"}, TStdioMode::Null);
    // Until it owns its name, a client's ask would have the bus start
    // another launcher.
    if (!WaitForBusName("org.a11y.Bus")) {
      fMissing = "at-spi-bus-launcher did not take its name on the session bus";
      return;
    }
    fReady = true;
  }
  ~TAccessibilityDesktop() {
    Stop(fLauncher);
    Stop(fBus);
    fServer.reset();
  }
  const std::string& Missing() const { return fMissing; }
  bool Ready() const { return fReady; }

private:
  bool WaitForBusName(const std::string& pName) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDesktopHangMs);
    TSpawnRequest ask;
    ask.Arguments = {"dbus-send",
                     "--session",
                     "--print-reply",
                     "--dest=org.freedesktop.DBus",
                     "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.NameHasOwner",
                     "string:" + pName};
    while (std::chrono::steady_clock::now() < deadline && fLauncher.Handle->IsRunning()) {
      const TRunResult answer = RunProcess(ask, {}, kDesktopHangMs);
      if (answer.ExitCode == 0 && answer.Output.find("boolean true") != std::string::npos)
        return true;
      ::usleep(20000); // polling another process; the bound above is what counts
    }
    return false;
  }

  static TSpawnedProcess Start(std::vector<std::string> pArguments,
                               TStdioMode pOutput = TStdioMode::Pipe) {
    TSpawnRequest request;
    request.Arguments = std::move(pArguments);
    request.StandardOutput = pOutput;
    request.StandardError = TStdioMode::Null;
    return SpawnProcess(request);
  }

  std::string fMissing;
  bool fReady = false;
  std::optional<TXvfbDisplay> fServer;
  TSpawnedProcess fBus;
  TSpawnedProcess fLauncher;
  std::optional<test::TEnvScope> fDisplay;
  std::optional<test::TEnvScope> fAddress;
  std::optional<test::TEnvScope> fAtSpiAddress;
};

/// A process whose output the test reads line by line.
class TLineProcess {
public:
  TLineProcess(std::vector<std::string> pArguments, std::string pProgram = {}) {
    TSpawnRequest request;
    request.Program = std::move(pProgram);
    request.Arguments = std::move(pArguments);
    request.StandardInput = TStdioMode::Pipe;
    request.StandardOutput = TStdioMode::Pipe;
    fProcess = SpawnProcess(request);
  }
  ~TLineProcess() { Stop(fProcess); }
  std::optional<std::string> ReadLine() { return test::ReadLine(fProcess.Output.Get()); }
  void Send(const std::string& pLine) {
    const std::string line = pLine + "\n";
    ASSERT_EQ(::write(fProcess.Input.Get(), line.data(), line.size()),
              static_cast<ssize_t>(line.size()));
  }
  /// Reads lines until one begins with pPrefix; the lines before it.
  std::vector<std::string> ReadUntil(std::string_view pPrefix) {
    std::vector<std::string> lines;
    for (std::optional<std::string> line; (line = ReadLine());) {
      if (line->starts_with(pPrefix))
        return lines;
      lines.push_back(*line);
    }
    lines.push_back("(ended before \"" + std::string(pPrefix) + "\")");
    return lines;
  }
  uint32_t Finish() {
    fProcess.Input.Close();
    if (fProcess.Handle->Wait(kDesktopHangMs) != TProcessWaitStatus::Ended)
      return PROCESS_STILL_ACTIVE;
    return fProcess.Handle->ExitCode().value_or(PROCESS_STILL_ACTIVE);
  }

private:
  TSpawnedProcess fProcess;
};

/// The reader of tests/ui/atspi_table.py in a mode ("read", "events") for
/// the table named pTable of the application pApplication.
inline std::unique_ptr<TLineProcess> StartAtSpiReader(const char* pMode, const char* pApplication,
                                                      const char* pTable) {
  return std::make_unique<TLineProcess>(
      std::vector<std::string>{kPython, SourceDir() + "/tests/ui/atspi_table.py", pMode,
                               pApplication, pTable, std::to_string(kDesktopHangMs / 1000)});
}

} // namespace norvane::test
