// The global hotkey on a real X server: an Xvfb of the test's own (no
// window manager is needed: the grab is on the root window and showing or
// hiding is mapping or unmapping), this executable started again on it as
// the program that grabs through the hotkey dialog, xdotool pressing the
// keys, and a second X connection of the test that takes a key first.
// Skips with a message where Xvfb or xdotool is missing.
#include "app/HotkeyDialog.h"
#include "app/MainFormHotkey.h"
#include "platform/Process.h"
#include "settings/Options.h"
#include "tests/support/AtSpiDesktop.h"
#include "tests/support/PrivateConfigHome.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QSocketNotifier>
#include <QWidget>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace norvane {

namespace test {
int RunHotkeyChild(int argc, char** argv);
}

namespace {

using test::kDesktopHangMs;

constexpr const char* cWindowTitle = "Hotkey window";

/// Runs a tool on the display; its exit code.
uint32_t RunTool(const std::string& pDisplay, std::vector<std::string> pArguments) {
  TSpawnRequest request;
  request.Arguments = std::move(pArguments);
  request.Arguments.insert(request.Arguments.begin(), "env");
  request.Arguments.insert(request.Arguments.begin() + 1, "DISPLAY=" + pDisplay);
  return RunProcess(request, {}, kDesktopHangMs).ExitCode;
}

/// The key code that the server maps pKeySym to (0 for none).
uint8_t KeyCodeOf(xcb_connection_t* pConnection, xcb_keysym_t pKeySym) {
  const xcb_setup_t* setup = xcb_get_setup(pConnection);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
      pConnection,
      xcb_get_keyboard_mapping(pConnection, setup->min_keycode, static_cast<uint8_t>(count)),
      nullptr);
  uint8_t found = 0;
  if (mapping) {
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
    for (int code = 0; code < count && !found; ++code)
      if (symbols[code * mapping->keysyms_per_keycode] == pKeySym)
        found = static_cast<uint8_t>(setup->min_keycode + code);
    std::free(mapping);
  }
  return found;
}

/// Another client's grab of a key on the root window; true when it got it.
bool GrabAsAnotherClient(xcb_connection_t* pConnection, uint16_t pModifiers, xcb_keysym_t pKeySym) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(pConnection)).data->root;
  const uint8_t code = KeyCodeOf(pConnection, pKeySym);
  xcb_generic_error_t* error = xcb_request_check(
      pConnection, xcb_grab_key_checked(pConnection, 1, root, pModifiers, code, XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC));
  std::free(error);
  return code != 0 && error == nullptr;
}

void UngrabAsAnotherClient(xcb_connection_t* pConnection, uint16_t pModifiers, xcb_keysym_t pKeySym) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(pConnection)).data->root;
  xcb_ungrab_key(pConnection, KeyCodeOf(pConnection, pKeySym), root, pModifiers);
  xcb_flush(pConnection);
}

TEST(MainFormHotkeyXvfbTest, TheGrabbedHotkeyTogglesTheWindowAndATakenOneIsRefused) {
  if (FindProgram("Xvfb").empty() || FindProgram("xdotool").empty())
    GTEST_SKIP() << "Xvfb or xdotool is missing (scripts/install-deps installs xvfb and xdotool)";
  const test::TXvfbDisplay xvfb;
  const std::string display = xvfb.Display();
  ASSERT_FALSE(display.empty()) << "Xvfb did not report its display";

  TSpawnRequest childRequest;
  childRequest.Program = "/proc/self/exe";
  childRequest.Arguments = {"test_app", "--norvane-test-child=hotkey", "-platform", "xcb",
                            "-display", display};
  childRequest.StandardInput = TStdioMode::Pipe;
  childRequest.StandardOutput = TStdioMode::Pipe;
  TSpawnedProcess child = SpawnProcess(childRequest);
  struct TStop {
    TSpawnedProcess& Process;
    ~TStop() { test::Stop(Process); }
  } stopChild{child};
  auto ask = [&](const std::string& pCommand) {
    const std::string line = pCommand + "\n";
    EXPECT_EQ(::write(child.Input.Get(), line.data(), line.size()),
              static_cast<ssize_t>(line.size()));
    return test::ReadLine(child.Output.Get()).value_or("(no answer)");
  };
  ASSERT_EQ(test::ReadLine(child.Output.Get()), "ready shown");
  auto visible = [&] {
    return RunTool(display, {"xdotool", "search", "--onlyvisible", "--name", cWindowTitle}) == 0;
  };
  ASSERT_TRUE(visible());

  xcb_connection_t* other = xcb_connect(display.c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  struct TDisconnect {
    xcb_connection_t* Connection;
    ~TDisconnect() { xcb_disconnect(Connection); }
  } disconnect{other};

  // An empty shortcut grabs nothing: another client still gets the key.
  EXPECT_EQ(ask("apply 0"), "applied 1 0 ");
  EXPECT_TRUE(GrabAsAnotherClient(other, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, 'u'));
  UngrabAsAnotherClient(other, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, 'u');

  // Ctrl+Shift+U through the dialog: then the key is ours, and each press
  // hides or shows the window.
  EXPECT_EQ(ask("apply 6055"), "applied 1 6055 ");
  EXPECT_FALSE(GrabAsAnotherClient(other, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, 'u'));
  ASSERT_EQ(RunTool(display, {"xdotool", "key", "ctrl+shift+u"}), 0u);
  EXPECT_EQ(test::ReadLine(child.Output.Get()), "hidden");
  EXPECT_EQ(ask("sync"), "synced");
  EXPECT_FALSE(visible());
  ASSERT_EQ(RunTool(display, {"xdotool", "key", "ctrl+shift+u"}), 0u);
  EXPECT_EQ(test::ReadLine(child.Output.Get()), "shown");
  EXPECT_EQ(ask("sync"), "synced");
  EXPECT_TRUE(visible());

  // A combination another client grabbed first is refused with the
  // dialog's error, and the stored one stays grabbed.
  ASSERT_TRUE(GrabAsAnotherClient(other, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, 'k'));
  const std::string refused = ask("apply c04b");
  EXPECT_TRUE(refused.starts_with("applied 0 6055 ")) << refused;
  EXPECT_NE(refused.find("used by another program"), std::string::npos) << refused;
  ASSERT_EQ(RunTool(display, {"xdotool", "key", "ctrl+shift+u"}), 0u);
  EXPECT_EQ(test::ReadLine(child.Output.Get()), "hidden");

  child.Input.Close();
  ASSERT_EQ(child.Handle->Wait(kDesktopHangMs), TProcessWaitStatus::Ended);
  EXPECT_EQ(child.Handle->ExitCode(), 0u);
}

} // namespace

// The child: a window, the program's hotkey, and the hotkey dialog applied
// on the parent's word. Each press of the hotkey toggles the window and says
// "hidden" or "shown"; "apply HEX" answers "applied OK REGISTERED ERROR".
int test::RunHotkeyChild(int argc, char** argv) {
  QApplication application(argc, argv);
  int result = 0;
  {
    test::TPrivateConfigHome config("norvane-hotkey-xvfb");
    std::shared_ptr<TGlobalOptions> options = TVellGlobalOptions::New<TGlobalOptions>();
    QWidget window;
    window.setWindowTitle(QString::fromUtf8(cWindowTitle));
    window.resize(200, 100);
    TGlobalHotkey hotkey;
    auto say = [](const std::string& pLine) {
      std::cout << pLine << std::endl;
    };
    hotkey.OnPressed = [&] {
      window.setVisible(!window.isVisible());
      say(window.isVisible() ? "shown" : "hidden");
    };
    const THotkeyServices services{
        .Register = [&](uint16_t pShortCut) { return hotkey.Register(pShortCut); },
        .Unregister = [&] { hotkey.Unregister(); },
        .Available = [] { return TGlobalHotkey::Available(); }};
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
      char buffer[256];
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (got <= 0) {
        input.setEnabled(false);
        application.quit();
        return;
      }
      pending.append(buffer, static_cast<size_t>(got));
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::istringstream command(pending.substr(0, end));
        pending.erase(0, end + 1);
        std::string verb;
        command >> verb;
        if (verb == "sync") {
          // A round trip: every request made so far has reached the server.
          if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
            xcb_connection_t* connection = x11->connection();
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
          }
          say("synced");
        } else if (verb == "apply") {
          unsigned shortCut = 0;
          command >> std::hex >> shortCut;
          TChooseHotkeyForm dialog(&window, *options, services);
          dialog.show();
          dialog.HotkeyEdit()->setKeySequence(ShortCutToKeySequence(static_cast<uint16_t>(shortCut)));
          const bool applied = dialog.Apply();
          const std::string error = dialog.ErrorLabel()->isHidden()
                                        ? std::string()
                                        : dialog.ErrorLabel()->text().toStdString();
          dialog.close();
          std::ostringstream answer;
          answer << "applied " << applied << ' ' << std::hex << hotkey.Registered() << ' ' << error;
          say(answer.str());
        } else {
          result = 3;
        }
      }
    });
    window.show();
    say(TGlobalHotkey::Available() ? "ready shown" : "ready unavailable");
    application.exec();
    hotkey.Unregister();
  }
  return result;
}

} // namespace norvane
