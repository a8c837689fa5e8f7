// ThreadSanitizer's defaults for the test programs of the Qt folders, linked
// into them in the ThreadSanitizer build only.
//
// ignore_noninstrumented_modules: QtGui spreads an antialiased fill over Qt's
// global thread pool and waits for the pieces on a QSemaphore. Qt's locks and
// semaphores are futex-based inside the uninstrumented Qt libraries:
// ThreadSanitizer sees the allocations and copies that Qt makes on both sides
// (through its interceptors) but not the hand-over, and reports races inside
// Qt, with Qt frames it cannot name, on every run. Interceptors called from
// uninstrumented libraries are therefore not checked for races here.
// Synchronisation through them still counts, and every access of our own
// (instrumented) code is checked as before; the test programs of the other
// folders, which run no Qt, keep the full check.
//
// die_after_fork=0: QProcess starts a child with clone(CLONE_VM | CLONE_VFORK),
// which ThreadSanitizer's clone handling takes for a fork; the child's
// bookkeeping lands in the memory it shares with the test program, which then
// counts as a child of a multi-threaded fork and is ended at its next new
// thread.
extern "C" const char* __tsan_default_options() {
  return "ignore_noninstrumented_modules=1:die_after_fork=0";
}
