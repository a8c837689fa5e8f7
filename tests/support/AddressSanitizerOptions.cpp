// AddressSanitizer's defaults for every program of the sanitizer build (the
// test programs and the programs they start), linked into them in that build
// only; ASAN_OPTIONS still overrides them.
//
// intercept_tls_get_addr=0: the runtime of Clang 14 records each thread's
// dynamic TLS blocks (of dlopen'ed libraries: the program's modules, Samba,
// GIO) by guessing their size from a header that glibc 2.19 to 2.24 put in
// front of them. glibc 2.25 and later allocate the blocks with plain malloc,
// so the guess reads the allocator's own chunk header whenever a block starts
// 16 bytes past a page, and records a range that is not mapped. The leak
// check at exit then scans that range for each thread still alive and its
// tracer dies of SIGSEGV ("Tracer caught signal 11"), failing a program whose
// tests all passed. Without the interception nothing is lost: the blocks are
// heap chunks that the thread's descriptor (scanned with its static TLS)
// reaches through glibc's DTV, so what they point to still counts as reachable.
extern "C" const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
