// The printing and PDF tests share the Qt dispatcher for the whole run.
#include "tests/support/QtTestMain.h"

int main(int argc, char** argv) {
  return norvane::test::RunQtTests(argc, argv, norvane::test::TTestDispatcher::Shared);
}
