// The main of the application shell's tests: the offscreen platform, one
// QApplication with the program's style, then GoogleTest. Each fixture
// installs the dispatcher it needs.
#include "ui/Style.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Before the QApplication: the platform plugin is chosen when it is made.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  norvane::ApplyProgramStyle(application, norvane::TProgramStyle::psLight);
  return RUN_ALL_TESTS();
}
