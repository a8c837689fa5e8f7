// The program as a tray program on a real X server: an Xvfb of the test's
// own with a tray of the test's (the owner of the tray selection, which
// takes the icon's dock request), the real program started on it in tray
// mode. While its tray icon stands for it the window has no taskbar entry
// (the EWMH skip-taskbar state), and closing the window as a window manager
// does for Alt+F4 (WM_DELETE_WINDOW) puts it into the tray: the window goes
// and the program goes on. Skips with a message where Xvfb or xdotool is
// missing.
#include "platform/Process.h"
#include "settings/Options.h"
#include "tests/support/AtSpiDesktop.h"
#include "tests/support/PrivateConfigHome.h"
#include "tests/support/TestPaths.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using test::kDesktopHangMs;

xcb_atom_t AtomOf(xcb_connection_t* pConnection, const char* pName) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      pConnection,
      xcb_intern_atom(pConnection, 0, static_cast<uint16_t>(std::strlen(pName)), pName), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
  std::free(reply);
  return atom;
}

/// The tray of the test: it owns the tray selection of screen 0 and reads
/// the dock requests that tray icons send it.
class TTestTray {
public:
  explicit TTestTray(const std::string& pDisplay) {
    fConnection = xcb_connect(pDisplay.c_str(), nullptr);
    if (xcb_connection_has_error(fConnection))
      return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(fConnection)).data;
    fWindow = xcb_generate_id(fConnection);
    xcb_create_window(fConnection, XCB_COPY_FROM_PARENT, fWindow, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t selection = AtomOf(fConnection, "_NET_SYSTEM_TRAY_S0");
    xcb_set_selection_owner(fConnection, fWindow, selection, XCB_CURRENT_TIME);
    // The announcement of a new tray that programs listen for.
    xcb_client_message_event_t manager{};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = screen->root;
    manager.type = AtomOf(fConnection, "MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection;
    manager.data.data32[2] = fWindow;
    xcb_send_event(fConnection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&manager));
    xcb_flush(fConnection);
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        fConnection, xcb_get_selection_owner(fConnection, selection), nullptr);
    fOwned = owner && owner->owner == fWindow;
    std::free(owner);
  }
  ~TTestTray() {
    if (fConnection)
      xcb_disconnect(fConnection);
  }
  bool Owned() const { return fOwned; }

  /// Whether a tray icon asked to be docked (read from what came so far).
  bool IconDocked() {
    const xcb_atom_t opcode = AtomOf(fConnection, "_NET_SYSTEM_TRAY_OPCODE");
    while (xcb_generic_event_t* event = xcb_poll_for_event(fConnection)) {
      if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (message->type == opcode && message->data.data32[1] == 0) // SYSTEM_TRAY_REQUEST_DOCK
          fDocked = true;
      }
      std::free(event);
    }
    return fDocked;
  }

private:
  xcb_connection_t* fConnection = nullptr;
  xcb_window_t fWindow = 0;
  bool fOwned = false;
  bool fDocked = false;
};

/// The visible windows named pTitle on pDisplay (xdotool's ids).
std::vector<uint32_t> VisibleWindows(const std::string& pDisplay, const std::string& pTitle) {
  TSpawnRequest request;
  request.Arguments = {"env",   "DISPLAY=" + pDisplay, "xdotool", "search", "--onlyvisible",
                       "--name", pTitle};
  request.StandardOutput = TStdioMode::Pipe;
  request.StandardError = TStdioMode::Null;
  TSpawnedProcess search = SpawnProcess(request);
  const TCapturedOutput output = CommunicateWithChild(search, "", kDesktopHangMs);
  std::vector<uint32_t> windows;
  std::istringstream lines(output.Output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty())
      windows.push_back(static_cast<uint32_t>(std::stoul(line)));
  return windows;
}

std::vector<xcb_atom_t> WindowStates(xcb_connection_t* pConnection, uint32_t pWindow) {
  std::vector<xcb_atom_t> states;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      pConnection,
      xcb_get_property(pConnection, 0, pWindow, AtomOf(pConnection, "_NET_WM_STATE"),
                       XCB_ATOM_ATOM, 0, 1024),
      nullptr);
  if (reply && reply->format == 32) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    states.assign(atoms, atoms + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return states;
}

/// What a window manager sends when the user closes a window (Alt+F4).
void SendDeleteWindow(xcb_connection_t* pConnection, uint32_t pWindow) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = pWindow;
  message.type = AtomOf(pConnection, "WM_PROTOCOLS");
  message.data.data32[0] = AtomOf(pConnection, "WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(pConnection, 0, pWindow, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(pConnection);
}

/// Polls pDone (another process's state) until it holds; false after the
/// bound only a hang reaches.
template <typename F> bool Eventually(F pDone) {
  for (int i = 0; i < 1200; ++i) {
    if (pDone())
      return true;
    ::usleep(100000); // polling another process; the bound above is what counts
  }
  return pDone();
}

TEST(MainWindowTrayXvfbTest, InTrayModeTheWindowLeavesTheTaskbarAndClosingPutsItIntoTheTray) {
  for (const char* tool : {"Xvfb", "xdotool"})
    if (norvane::FindProgram(tool).empty())
      GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
  const fs::path program = fs::path(test::FindProgram()).parent_path() / "norvane";
  if (!fs::exists(program))
    GTEST_SKIP() << program << " is not built";
  // The settings of a user who runs the program in the tray, searching one
  // small folder.
  test::TPrivateConfigHome config("norvane-tray");
  const fs::path home = config.Root();
  fs::create_directories(home / "searched");
  config.WriteSettingsFile([&](TGlobalOptions& pOptions) {
    pOptions.SetRunAsTrayIcon(true);
    pOptions.SetSearchPaths({(home / "searched").string() + "/"});
    pOptions.SetPinnedPaths({(home / "searched").string() + "/"});
    pOptions.SetAutoCheckDrives(false);
  });

  test::TXvfbDisplay xvfb("1024x768x24");
  const std::string display = xvfb.Display();
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  TTestTray tray(display);
  ASSERT_TRUE(tray.Owned()) << "the test's tray did not get the tray selection";
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(connection), 0);

  TSpawnRequest start = test::ProgramOnDisplay(program.string(), display, home, {"/NOSPLASH"});
  start.StandardOutput = TStdioMode::Pipe;
  start.StandardError = TStdioMode::Pipe;
  TSpawnedProcess child = SpawnProcess(start);
  TCapturedOutput captured;
  std::thread reader([&] { captured = CommunicateWithChild(child, "", 3 * kDesktopHangMs); });
  struct TEnd {
    TSpawnedProcess& Child;
    std::thread& Reader;
    ~TEnd() {
      if (Child.Handle->IsRunning())
        Child.Handle->Terminate(5000);
      Reader.join();
    }
  } end{child, reader};

  // The main window: the largest visible window named Norvane.
  uint32_t window = 0;
  ASSERT_TRUE(Eventually([&] {
    for (uint32_t candidate : VisibleWindows(display, "Norvane"))
      window = std::max(window, candidate);
    return window != 0 || !child.Handle->IsRunning();
  }));
  ASSERT_NE(window, 0u) << "the window never showed";
  EXPECT_TRUE(Eventually([&] { return tray.IconDocked(); })) << "no tray icon asked the tray";
  const xcb_atom_t skip = AtomOf(connection, "_NET_WM_STATE_SKIP_TASKBAR");
  EXPECT_TRUE(Eventually([&] {
    const std::vector<xcb_atom_t> states = WindowStates(connection, window);
    return std::find(states.begin(), states.end(), skip) != states.end();
  })) << "the window keeps its taskbar entry while its tray icon shows";

  // Alt+F4, as a window manager passes it on: into the tray, not ended.
  SendDeleteWindow(connection, window);
  EXPECT_TRUE(Eventually([&] { return VisibleWindows(display, "Norvane").empty(); }))
      << "the window stayed";
  EXPECT_TRUE(child.Handle->IsRunning()) << "closing the window ended the tray program";
  xcb_disconnect(connection);
}

} // namespace
} // namespace norvane
