// The main of the search-input tests: the offscreen platform (no display
// needed), one QApplication with the program's style and the Qt dispatcher
// for the whole run, then GoogleTest.
#include "concurrency/Dispatcher.h"
#include "ui/QtDispatcher.h"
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
  int result = 0;
  {
    std::shared_ptr<norvane::TQtDispatcher> dispatcher =
        norvane::TQtDispatcher::InstallForApplication();
    result = RUN_ALL_TESTS();
    norvane::TDispatcher::Install(nullptr);
  }
  return result;
}
