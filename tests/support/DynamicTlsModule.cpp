// A loadable module with a small thread-local block of its own, for the tests
// of the leak check at exit: a block of a dlopen'ed library is allocated per
// thread on its first use (dynamic TLS), unlike the program's own.

#include <cstdlib>

namespace {
struct TThreadBlock {
  void* fKept;
  char fPad[24];
};
thread_local TThreadBlock tBlock;
} // namespace

/// The calling thread's block (allocated by this first use).
extern "C" __attribute__((visibility("default"))) void* NorvaneTestTlsBlock() {
  return &tBlock;
}

/// Keeps pSize bytes of the heap reachable only from the calling thread's
/// block; with pKeep false the pointer is dropped again, so they are lost.
extern "C" __attribute__((visibility("default"))) void NorvaneTestTlsKeep(std::size_t pSize,
                                                                          bool pKeep) {
  tBlock.fKept = std::malloc(pSize);
  if (!pKeep)
    tBlock.fKept = nullptr;
}
