// The user-interface tests share the Qt dispatcher for the whole run. A
// test's child process (started with the child switch) runs its role instead.
#include "TestChild.h"
#include "tests/support/QtTestMain.h"

#include <string_view>

int main(int argc, char** argv) {
  using norvane::test::kTestChildSwitch;
  if (argc > 1 && std::string_view(argv[1]).starts_with(kTestChildSwitch)) {
    const std::string_view role = std::string_view(argv[1]).substr(kTestChildSwitch.size());
    norvane::test::PrepareLeakCheck();
    const int result =
        role.starts_with("panel-")   ? norvane::test::RunPanelTestChild(role, argc, argv)
        : role.starts_with("atspi-") ? norvane::test::RunAtSpiTestChild(role, argc, argv)
                                     : norvane::test::RunTestChild(role, argc, argv);
    norvane::test::CheckLeaksNow();
    return result;
  }
  return norvane::test::RunQtTests(argc, argv, norvane::test::TTestDispatcher::Shared);
}
