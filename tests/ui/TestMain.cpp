// The main of the user-interface tests: the offscreen platform (no display
// needed), one QApplication with the program's style and the Qt dispatcher
// for the whole run, then GoogleTest.
#include "TestChild.h"
#include "concurrency/Dispatcher.h"
#include "ui/QtDispatcher.h"
#include "ui/Style.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string_view>

int main(int argc, char** argv) {
  using norvane::test::kTestChildSwitch;
  if (argc > 1 && std::string_view(argv[1]).starts_with(kTestChildSwitch)) {
    const std::string_view role = std::string_view(argv[1]).substr(kTestChildSwitch.size());
    if (role.starts_with("panel-"))
      return norvane::test::RunPanelTestChild(role, argc, argv);
    return norvane::test::RunTestChild(role, argc, argv);
  }
  // Before the QApplication: the platform plugin is chosen when it is made.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  norvane::ApplyProgramStyle(application, norvane::TProgramStyle::psLight);
  int result = 0;
  {
    std::shared_ptr<norvane::TQtDispatcher> dispatcher =
        norvane::TQtDispatcher::InstallForApplication();
    result = RUN_ALL_TESTS();
    norvane::TDispatcher::Install(nullptr);
  }
  return result;
}
