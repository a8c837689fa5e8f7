// The main window's global hotkey (the option ActivateShortcut): a key
// grabbed on the X11 root window, so that it reaches the program whichever
// window has the focus. Where the desktop does not run on X11 (Wayland, the
// offscreen platform) no program may grab keys: the hotkey is unavailable
// and the window says so where the option is offered.
//
// GUI thread only.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QKeySequence>
#include <cstdint>
#include <functional>
#include <string>

namespace norvane {

/// A shortcut as the settings store it (key code in the low byte, 0x2000
/// Shift, 0x4000 Ctrl, 0x8000 Alt) as a Qt key sequence; empty for 0 or a
/// key without a counterpart.
QKeySequence ShortCutToKeySequence(uint16_t pShortCut);
/// Its text as the desktop writes shortcuts, the keys named in the
/// program's language ("Ctrl+Shift+U", "Strg+Umschalt+U"); empty for none.
std::string ShortCutToText(uint16_t pShortCut);
/// The X11 key symbol of the shortcut's key (0 for none) and its modifier
/// mask (ShiftMask 1, ControlMask 4, Mod1Mask 8).
uint32_t ShortCutKeySym(uint16_t pShortCut);
uint16_t ShortCutModifierMask(uint16_t pShortCut);

class TGlobalHotkey : public QAbstractNativeEventFilter {
public:
  TGlobalHotkey();
  ~TGlobalHotkey() override;
  TGlobalHotkey(const TGlobalHotkey&) = delete;
  TGlobalHotkey& operator=(const TGlobalHotkey&) = delete;

  /// Whether keys can be grabbed here (the application runs on X11).
  static bool Available();
  /// Grabs pShortCut, replacing the one grabbed before; 0 releases it.
  /// False when it is unavailable or another program holds the key (a
  /// failed registration is silent apart from the debug log).
  bool Register(uint16_t pShortCut);
  void Unregister();
  uint16_t Registered() const { return fShortCut; }

  /// The hotkey was pressed.
  std::function<void()> OnPressed;

  bool nativeEventFilter(const QByteArray& pEventType, void* pMessage, qintptr* pResult) override;

private:
  uint16_t fShortCut = 0;
  uint8_t fKeyCode = 0;
  uint16_t fModifiers = 0;
  bool fInstalled = false;
};

} // namespace norvane
