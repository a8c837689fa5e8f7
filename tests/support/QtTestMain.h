// The main of the Qt test programs: the offscreen platform (no display
// needed), one QApplication with the program's style for the whole run, then
// GoogleTest.
#pragma once

#include "concurrency/Dispatcher.h"
#include "ui/QtDispatcher.h"
#include "ui/Style.h"

#include <QApplication>
#include <QThreadPool>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORVANE_TEST_LEAK_CHECK 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define NORVANE_TEST_LEAK_CHECK 1
#endif
#ifdef NORVANE_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>

// Built into each Qt test program (this header is included by its main
// alone), so that a run without the suppression file (listing the tests at
// build time, say) checks alike: fontconfig keeps its caches through offsets
// rather than pointers, which the check before exit cannot follow.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

namespace norvane::test {

/// Keeps Qt's pool threads alive until the leak check: a thread of Qt's that
/// is still ending when the check runs at exit leaves its thread data
/// unreferenced for a moment, and the check reported it as a leak now and then.
inline void PrepareLeakCheck() {
  QThreadPool::globalInstance()->setExpiryTimeout(-1);
}

/// The leak check of the sanitizer build, run now while every thread of Qt's
/// is alive and idle instead of at exit while they end (it runs once: the
/// check at exit is then skipped).
inline void CheckLeaksNow() {
#ifdef NORVANE_TEST_LEAK_CHECK
  __lsan_do_leak_check();
#endif
}

enum class TTestDispatcher {
  /// The Qt dispatcher is installed for the whole run.
  Shared,
  /// None: each fixture installs the one it drives, to decide when queued
  /// GUI work runs.
  PerFixture,
};

inline int RunQtTests(int argc, char** argv, TTestDispatcher pDispatcher) {
  // Before the QApplication: the platform plugin is chosen when it is made.
  // NORVANE_TEST_QPA=xcb runs the windows on an X server (Xvfb) for a
  // person who looks at them; the tests themselves run offscreen.
  const char* platform = std::getenv("NORVANE_TEST_QPA");
  ::setenv("QT_QPA_PLATFORM", platform && *platform ? platform : "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  PrepareLeakCheck();
  QApplication application(argc, argv);
  ApplyProgramStyle(application, TProgramStyle::psLight);
  int result = 0;
  {
    std::shared_ptr<TQtDispatcher> dispatcher;
    if (pDispatcher == TTestDispatcher::Shared)
      dispatcher = TQtDispatcher::InstallForApplication();
    result = RUN_ALL_TESTS();
    if (dispatcher)
      TDispatcher::Install(nullptr);
  }
  CheckLeaksNow();
  return result;
}

} // namespace norvane::test
