// The colour scheme of the program: the setting UIStyle (TUIStyle) resolved
// against what the desktop offers (whether a dark scheme is available and
// whether the desktop asks applications for one), and the name of the style
// the user interface loads for it. The desktop's answers are recorded once
// at start-up by the user-interface layer (it reads them from the desktop's
// colour scheme); core code only reads them.
#pragma once

#include "settings/DiskSpaceOptions.h"

#include <string>

namespace norvane {

/// What the desktop says about dark schemes.
struct TSystemUIState {
  /// The program can show its dark style (the desktop can theme dark windows).
  bool DarkModeAvailable = true;
  /// The desktop asks applications for a dark scheme.
  bool AppsUseDarkTheme = false;
};

/// The recorded desktop state. Thread-safe.
TSystemUIState GetSystemUIState();
void SetSystemUIState(const TSystemUIState& pState);

struct TUIStyleHelper {
  /// Auto: Dark when available and asked for, else Light; Dark: Dark when
  /// available, else Light; Light and DarkDirectoryTree as they are.
  /// EInvalidOperation "No effective style defined for this value." outside
  /// the enumeration.
  static TUIStyle EffectiveStyle(TUIStyle pStyle, const TSystemUIState& pSystem);
  /// Dark and DarkDirectoryTree (Auto answers for its effective style).
  static bool IsDark(TUIStyle pStyle, const TSystemUIState& pSystem);
  /// "Windows", "VellWindows11Dark" (also when dark is not available),
  /// "VellWindows10DarkDirectoryTree"; Auto answers for its effective style.
  /// EInvalidOperation "No stylename defined for this value." outside the
  /// enumeration.
  static std::string StyleName(TUIStyle pStyle, const TSystemUIState& pSystem);

  /// The same for the UIStyle setting and the recorded desktop state.
  static TUIStyle EffectiveStyle();
  static bool IsDark();
  static std::string StyleName();
};

} // namespace norvane
