// The presenter tests: each fixture drives a pump dispatcher of its own, so
// that a test decides when queued GUI work runs.
#include "tests/support/QtTestMain.h"

int main(int argc, char** argv) {
  return norvane::test::RunQtTests(argc, argv, norvane::test::TTestDispatcher::PerFixture);
}
