/*
 * Turns a stored 16-bit shortcut into a Qt key sequence for display and into an X11 key symbol
 * plus modifier mask for grabbing. Register translates the symbol into a key code of the current
 * keyboard mapping, grabs it on the root window and remembers code and modifiers. Key presses then
 * arrive in nativeEventFilter, which compares them with those remembered values and calls
 * OnPressed. A nonzero fShortCut marks an active grab: Unregister and the event filter do nothing
 * without it.
 */
#include "app/MainFormHotkey.h"

#include "services/Debug.h"

#include <QGuiApplication>
#include <array>
#include <cstdlib>
#include <fmt/format.h>
#include <xcb/xcb.h>

namespace norvane {
namespace {

constexpr uint16_t cShift = 0x2000;
constexpr uint16_t cCtrl = 0x4000;
constexpr uint16_t cAlt = 0x8000;

/// X11 masks: Shift, Control, Mod1 (Alt); Lock and Mod2 (Num Lock) are
/// ignored by grabbing every combination with them.
constexpr uint16_t cXShift = 1;
constexpr uint16_t cXControl = 4;
constexpr uint16_t cXMod1 = 8;
constexpr std::array<uint16_t, 4> cIgnoredMasks{0, 2, 16, 2 | 16};

/// The Qt key of a virtual key code; 0 for none.
int QtKeyOf(uint8_t pKey) {
  // Qt's key values for digits and capital letters equal their ASCII codes, so these pass through
  // unchanged.
  if ((pKey >= '0' && pKey <= '9') || (pKey >= 'A' && pKey <= 'Z'))
    return pKey;
  // Twenty-four consecutive codes map to F1 to F24: 0x7B is 0x70 + 11 and gives F12.
  if (pKey >= 0x70 && pKey <= 0x87)
    return Qt::Key_F1 + (pKey - 0x70);
  switch (pKey) {
  case 0x20:
    return Qt::Key_Space;
  case 0x2D:
    return Qt::Key_Insert;
  case 0x2E:
    return Qt::Key_Delete;
  case 0x24:
    return Qt::Key_Home;
  case 0x23:
    return Qt::Key_End;
  default:
    return 0;
  }
}

// Null when there is no application object or it does not run on X11; callers must test for it.
xcb_connection_t* Connection() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t RootWindow(xcb_connection_t* pConnection) {
  const xcb_setup_t* setup = xcb_get_setup(pConnection);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  // Uses the first screen; 0 tells Register that there is no root window to grab on.
  return screens.rem > 0 ? screens.data->root : 0;
}

/// The key code that produces pKeySym without modifiers; 0 for none.
uint8_t KeyCodeOf(xcb_connection_t* pConnection, uint32_t pKeySym) {
  const xcb_setup_t* setup = xcb_get_setup(pConnection);
  const uint8_t first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
      pConnection, xcb_get_keyboard_mapping(pConnection, first, static_cast<uint8_t>(count)),
      nullptr);
  if (!mapping)
    return 0;
  const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
  const int perCode = mapping->keysyms_per_keycode;
  uint8_t found = 0;
  // The reply is a flat table with perCode symbols for each key code. Columns 0 and 1 hold the
  // plain and the shifted symbol, so a digit that the layout puts on the shifted level is found
  // too. The lowest matching code wins.
  for (int code = 0; code < count && !found; ++code)
    for (int column = 0; column < perCode && column < 2; ++column)
      if (symbols[code * perCode + column] == pKeySym) {
        found = static_cast<uint8_t>(first + code);
        break;
      }
  std::free(mapping);
  return found;
}

} // namespace

// For 0xC04E the low byte 0x4E is N and the high bits are 0x4000 and 0x8000, which gives
// Ctrl+Alt+N. Modifiers without a known key give an empty sequence.
QKeySequence ShortCutToKeySequence(uint16_t pShortCut) {
  const int key = QtKeyOf(static_cast<uint8_t>(pShortCut & 0xFF));
  if (!key)
    return {};
  int combined = key;
  if (pShortCut & cShift)
    combined |= Qt::SHIFT;
  if (pShortCut & cCtrl)
    combined |= Qt::CTRL;
  if (pShortCut & cAlt)
    combined |= Qt::ALT;
  return QKeySequence(combined);
}

std::string ShortCutToText(uint16_t pShortCut) {
  // As the desktop names the keys, in the program's language ("Strg+Alt+N").
  return ShortCutToKeySequence(pShortCut).toString(QKeySequence::NativeText).toStdString();
}

uint32_t ShortCutKeySym(uint16_t pShortCut) {
  const auto key = static_cast<uint8_t>(pShortCut & 0xFF);
  // Letters become lower case, the symbol a letter key has without Shift: 0x4E (N) becomes 0x6E
  // (n).
  if (key >= 'A' && key <= 'Z')
    return static_cast<uint32_t>(key - 'A' + 'a');
  if (key >= '0' && key <= '9')
    return key;
  if (key >= 0x70 && key <= 0x87)
    return 0xFFBEu + (key - 0x70u); // XK_F1 ...
  switch (key) {
  case 0x20:
    return 0x20;
  case 0x2D:
    return 0xFF63; // XK_Insert
  case 0x2E:
    return 0xFFFF; // XK_Delete
  case 0x24:
    return 0xFF50; // XK_Home
  case 0x23:
    return 0xFF57; // XK_End
  default:
    return 0;
  }
}

uint16_t ShortCutModifierMask(uint16_t pShortCut) {
  uint16_t mask = 0;
  if (pShortCut & cShift)
    mask |= cXShift;
  if (pShortCut & cCtrl)
    mask |= cXControl;
  if (pShortCut & cAlt)
    mask |= cXMod1;
  return mask;
}

TGlobalHotkey::TGlobalHotkey() = default;

TGlobalHotkey::~TGlobalHotkey() {
  Unregister();
  if (fInstalled && qApp)
    qApp->removeNativeEventFilter(this);
}

bool TGlobalHotkey::Available() {
  return Connection() != nullptr;
}

// The old grab is released first, so after a failure no hotkey is registered, not even the
// previous one. A shortcut of 0 has no symbol and therefore ends here with false after the
// release.
bool TGlobalHotkey::Register(uint16_t pShortCut) {
  Unregister();
  xcb_connection_t* connection = Connection();
  const uint32_t symbol = ShortCutKeySym(pShortCut);
  if (!connection || !symbol)
    return false;
  const uint8_t code = KeyCodeOf(connection, symbol);
  const xcb_window_t root = RootWindow(connection);
  if (!code || !root)
    return false;
  const uint16_t modifiers = ShortCutModifierMask(pShortCut);
  bool grabbed = true;
  // Ctrl+Alt has the mask 4 | 8 = 12, so the key is grabbed with 12, 14, 28 and 30. The checked
  // request waits for the server's answer, which is how a key held by another client shows up as
  // an error.
  for (uint16_t ignored : cIgnoredMasks) {
    xcb_void_cookie_t cookie =
        xcb_grab_key_checked(connection, 1, root, static_cast<uint16_t>(modifiers | ignored), code,
                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
      grabbed = false;
      std::free(error);
    }
  }
  // One refused combination fails the whole registration; otherwise the hotkey would work or not
  // depending on the lock keys. Ungrabbing all four is harmless for those not obtained.
  if (!grabbed) {
    for (uint16_t ignored : cIgnoredMasks)
      xcb_ungrab_key(connection, code, root, static_cast<uint16_t>(modifiers | ignored));
    xcb_flush(connection);
    TDebug::Log(fmt::format("The hotkey {} is held by another program", ShortCutToText(pShortCut)));
    return false;
  }
  xcb_flush(connection);
  // The filter is installed once and stays through later Unregister calls; the destructor removes
  // it.
  if (!fInstalled) {
    qApp->installNativeEventFilter(this);
    fInstalled = true;
  }
  fShortCut = pShortCut;
  fKeyCode = code;
  fModifiers = modifiers;
  return true;
}

void TGlobalHotkey::Unregister() {
  if (!fShortCut)
    return;
  if (xcb_connection_t* connection = Connection()) {
    const xcb_window_t root = RootWindow(connection);
    for (uint16_t ignored : cIgnoredMasks)
      xcb_ungrab_key(connection, fKeyCode, root, static_cast<uint16_t>(fModifiers | ignored));
    xcb_flush(connection);
  }
  fShortCut = 0;
  fKeyCode = 0;
  fModifiers = 0;
}

bool TGlobalHotkey::nativeEventFilter(const QByteArray& pEventType, void* pMessage,
                                      qintptr* pResult) {
  (void)pResult;
  if (!fShortCut || pEventType != "xcb_generic_event_t")
    return false;
  auto* event = static_cast<xcb_generic_event_t*>(pMessage);
  // The top bit of response_type marks events sent by another client and is masked off before the
  // comparison.
  if ((event->response_type & 0x7F) != XCB_KEY_PRESS)
    return false;
  auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
  // Drops Caps Lock, Num Lock and other state bits: Ctrl+Alt with Num Lock reports 28, and 28 & 13
  // is 12, the remembered mask.
  const uint16_t relevant = press->state & (cXShift | cXControl | cXMod1);
  if (press->detail != fKeyCode || relevant != fModifiers)
    return false;
  if (OnPressed)
    OnPressed();
  // The press is consumed even without an OnPressed handler, so Qt does not process it further.
  return true;
}

} // namespace norvane
