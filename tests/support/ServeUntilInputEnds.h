// The end of a test's child process that serves something on a display
// (the clipboard, an accessible window): it says "ready" on its output and
// runs the event loop until the parent closes its input.
#pragma once

#include <QApplication>
#include <QSocketNotifier>
#include <iostream>
#include <unistd.h>

namespace norvane::test {

/// "ready", then the event loop until standard input ends; its result.
inline int ServeUntilInputEnds(QApplication& pApplication) {
  std::cout << "ready" << std::endl;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &pApplication, [&] {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
      pApplication.quit();
  });
  return pApplication.exec();
}

} // namespace norvane::test
