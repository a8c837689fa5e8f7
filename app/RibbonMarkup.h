// The main window's ribbon: its command table (the action names and the
// numeric command ids the ribbon knows them by) and the layout of its tabs,
// groups and controls, both registered under the resource name
// "APPLICATION" for TRibbon::Load.
#pragma once

#include "ui/Ribbon.h"

#include <memory>

namespace norvane {

/// The ribbon's resource name.
inline constexpr const char* kApplicationRibbon = "APPLICATION";

/// Command ids the shell code names directly.
namespace ribbon_cmd {
inline constexpr int ApplicationAction = 127;
inline constexpr int MinSizeComboBoxAction = 18;
inline constexpr int MaxSizeComboBoxAction = 22;
inline constexpr int MinSizeSpinEditAction = 209;
inline constexpr int MaxSizeSpinEditAction = 210;
inline constexpr int ConTabResultList = 195;
inline constexpr int GrpDebug = 170;
inline constexpr int GrpStartStop = 203;
inline constexpr int TabHome = 140;
/// The one tab of the result list's contextual set.
inline constexpr int TabOperations = 20;
} // namespace ribbon_cmd

/// The command table: 161 elements in their order, ids unique from 2 to
/// 224, then the program's own commands from 230 on; only
/// AzureRegistrationAction carries a label resource (60012).
/// Built once; thread-safe.
std::shared_ptr<const TRibbonMarkupElementList> ApplicationRibbonCommandTable();
/// The layout of the main window's ribbon. Built once; thread-safe.
std::shared_ptr<const TRibbonLayout> ApplicationRibbonLayout();
/// Registers both under "APPLICATION" (once; later calls do nothing). Call
/// before the main window loads its ribbon.
void RegisterApplicationRibbon();

} // namespace norvane
