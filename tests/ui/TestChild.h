// A test that needs a second process on another display (an X server of
// its own, an offscreen platform with other screens) starts this test
// executable again with "--norvane-test-child=ROLE" and the display's Qt
// switches; the test main then runs that role instead of the tests.
#pragma once

#include <string_view>

namespace norvane::test {

inline constexpr std::string_view kTestChildSwitch = "--norvane-test-child=";

/// Runs the role; its result is the child's exit code.
int RunTestChild(std::string_view pRole, int argc, char** argv);
/// The roles of the drop-down panel's tests ("panel-...").
int RunPanelTestChild(std::string_view pRole, int argc, char** argv);
/// The roles of the virtual tree's AT-SPI tests ("atspi-...").
int RunAtSpiTestChild(std::string_view pRole, int argc, char** argv);

} // namespace norvane::test
