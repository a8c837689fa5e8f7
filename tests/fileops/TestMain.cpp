// The file operations' tests: the bulk rename window needs a QApplication;
// each fixture installs the dispatcher it needs.
#include "tests/support/QtTestMain.h"

int main(int argc, char** argv) {
  return norvane::test::RunQtTests(argc, argv, norvane::test::TTestDispatcher::PerFixture);
}
