/*
 * Resolves a style setting against the desktop state into an effective style, a dark flag or a
 * style name. The overloads with parameters work from their arguments alone; those without fetch
 * the UIStyle setting and a copy of the recorded state and pass them on. The state is one shared
 * record behind a mutex and holds its defaults until SetSystemUIState replaces it.
 */
#include "model/UITypes.h"

#include "platform/Exceptions.h"

#include <mutex>

namespace norvane {

namespace {

std::mutex gSystemLock;
TSystemUIState gSystem; // Guarded by gSystemLock.

// Relies on DarkDirectoryTree being the highest value of the enumeration; a style added after it
// would be refused here.
bool Known(TUIStyle pStyle) {
  return static_cast<uint8_t>(pStyle) <= static_cast<uint8_t>(TUIStyle::DarkDirectoryTree);
}

} // namespace

TSystemUIState GetSystemUIState() {
  std::lock_guard lock(gSystemLock);
  return gSystem;
}

void SetSystemUIState(const TSystemUIState& pState) {
  std::lock_guard lock(gSystemLock);
  gSystem = pState;
}

TUIStyle TUIStyleHelper::EffectiveStyle(TUIStyle pStyle, const TSystemUIState& pSystem) {
  switch (pStyle) {
  case TUIStyle::Auto:
    return pSystem.DarkModeAvailable && pSystem.AppsUseDarkTheme ? TUIStyle::Dark : TUIStyle::Light;
  case TUIStyle::Light:
    return TUIStyle::Light;
  case TUIStyle::Dark:
    return pSystem.DarkModeAvailable ? TUIStyle::Dark : TUIStyle::Light;
  case TUIStyle::DarkDirectoryTree:
    return TUIStyle::DarkDirectoryTree;
  }
  throw EInvalidOperation("No effective style defined for this value.");
}

bool TUIStyleHelper::IsDark(TUIStyle pStyle, const TSystemUIState& pSystem) {
  // Auto alone is resolved: an explicit Dark counts as dark even while DarkModeAvailable is false,
  // where EffectiveStyle gives Light.
  const TUIStyle style = pStyle == TUIStyle::Auto ? EffectiveStyle(pStyle, pSystem) : pStyle;
  return style == TUIStyle::Dark || style == TUIStyle::DarkDirectoryTree;
}

std::string TUIStyleHelper::StyleName(TUIStyle pStyle, const TSystemUIState& pSystem) {
  if (!Known(pStyle))
    throw EInvalidOperation("No stylename defined for this value.");
  const TUIStyle style = pStyle == TUIStyle::Auto ? EffectiveStyle(pStyle, pSystem) : pStyle;
  switch (style) {
  case TUIStyle::Light:
    return "Windows";
  case TUIStyle::Dark:
    return "VellWindows11Dark";
  case TUIStyle::DarkDirectoryTree:
    return "VellWindows10DarkDirectoryTree";
  default:
    break;
  }
  throw EInvalidOperation("No stylename defined for this value.");
}

TUIStyle TUIStyleHelper::EffectiveStyle() {
  return EffectiveStyle(TVELLDiskSpaceGlobalOptions::Instance().GetUIStyle(), GetSystemUIState());
}

bool TUIStyleHelper::IsDark() {
  return IsDark(TVELLDiskSpaceGlobalOptions::Instance().GetUIStyle(), GetSystemUIState());
}

std::string TUIStyleHelper::StyleName() {
  return StyleName(TVELLDiskSpaceGlobalOptions::Instance().GetUIStyle(), GetSystemUIState());
}

} // namespace norvane
