// The end of a test's child process that serves something on a display
// (the clipboard, an accessible window): it says "ready" on its output and
// runs the event loop until the parent closes its input, doing what the
// parent's lines say where it takes commands.
#pragma once

#include <QApplication>
#include <QSocketNotifier>
#include <functional>
#include <iostream>
#include <string>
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

/// "ready", then the event loop until standard input ends, handing each
/// line of the input (without its end) to pRun as it comes; the loop's
/// result.
inline int ServeLinesUntilInputEnds(QApplication& pApplication,
                                    const std::function<void(const std::string&)>& pRun) {
  std::cout << "ready" << std::endl;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, &pApplication, [&] {
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      pApplication.quit();
      return;
    }
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      pRun(line);
    }
  });
  return pApplication.exec();
}

} // namespace norvane::test
