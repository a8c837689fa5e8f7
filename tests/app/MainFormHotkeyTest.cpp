// The hotkey as the settings store it, turned into the desktop's text, the
// X11 key symbol and modifier mask it is grabbed with; offscreen no key can
// be grabbed and the hotkey says it is unavailable.
#include "app/MainFormHotkey.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane {
namespace {

TEST(MainFormHotkeyTest, AStoredShortcutBecomesTextKeySymAndModifiers) {
  struct TCase {
    uint16_t ShortCut;
    std::string Text;
    uint32_t KeySym;
    uint16_t Mask;
  };
  const std::vector<TCase> cases{
      {0x6055, "Ctrl+Shift+U", 'u', 4 | 1}, // the default
      {0x4055, "Ctrl+U", 'u', 4},
      {0x8070, "Alt+F1", 0xFFBE, 8},
      {0xC031, "Ctrl+Alt+1", '1', 4 | 8},
      {0x2020, "Shift+Space", 0x20, 1},
      {0, "", 0, 0},
      {0x40FF, "", 0, 4}, // a key without a counterpart
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.ShortCut);
    EXPECT_EQ(ShortCutToText(test.ShortCut), test.Text);
    EXPECT_EQ(ShortCutKeySym(test.ShortCut), test.KeySym);
    EXPECT_EQ(ShortCutModifierMask(test.ShortCut), test.Mask);
  }
}

TEST(MainFormHotkeyTest, OffscreenTheHotkeyIsUnavailableAndRegistersNothing) {
  EXPECT_FALSE(TGlobalHotkey::Available());
  TGlobalHotkey hotkey;
  EXPECT_FALSE(hotkey.Register(0x6055));
  EXPECT_EQ(hotkey.Registered(), 0);
}

} // namespace
} // namespace norvane
