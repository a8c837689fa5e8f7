// The leak check of the sanitizer build at exit, with a thread still alive
// whose dynamic TLS block (of a dlopen'ed library) starts 16 bytes past a
// page: the check runs to its end instead of dying in its tracer, a block
// reachable only from that TLS still counts as reachable, and a lost block is
// still reported. Each case runs this program again as a child, whose exit is
// what is checked.
#include "tests/support/ShellCommands.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORVANE_LEAK_CHECK_AT_EXIT 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define NORVANE_LEAK_CHECK_AT_EXIT 1
#endif

namespace norvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* cChildVariable = "NORVANE_TLS_AT_EXIT_CHILD";
constexpr std::size_t cKeptSize = 4242;

std::string Self() {
  return fs::read_symlink("/proc/self/exe").string();
}

struct TCase {
  const char* fMode;
  bool fLeakReported;
};

class LeakCheckAtExitTest : public ::testing::TestWithParam<TCase> {};

TEST_P(LeakCheckAtExitTest, ThreadWithDynamicTlsAtPageOffset16AliveAtExit) {
#ifndef NORVANE_LEAK_CHECK_AT_EXIT
  GTEST_SKIP() << "a build without AddressSanitizer has no leak check";
#else
  if (std::getenv(cChildVariable))
    GTEST_SKIP() << "the parent of the child below";
  int status = 0;
  const std::string log = test::CommandOutput(
      std::string(cChildVariable) + "=" + GetParam().fMode + " " + test::ShellQuote(Self()) +
          " --gtest_filter=LeakCheckAtExitChild.KeepsAThreadAliveAtExit 2>&1",
      status);
  ASSERT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
  EXPECT_EQ(log.find("Tracer caught"), std::string::npos) << log;
  EXPECT_EQ(log.find("LeakSanitizer has encountered a fatal error"), std::string::npos) << log;
  const bool reported = log.find(std::to_string(cKeptSize) +
                                 " byte(s) leaked in 1 allocation(s)") != std::string::npos;
  EXPECT_EQ(reported, GetParam().fLeakReported) << log;
  if (GetParam().fLeakReported)
    EXPECT_NE(status, 0) << log;
  else
    EXPECT_EQ(status, 0) << log;
#endif
}

INSTANTIATE_TEST_SUITE_P(, LeakCheckAtExitTest,
                         ::testing::Values(TCase{"keep", false}, TCase{"drop", true}),
                         [](const auto& pInfo) { return std::string(pInfo.param.fMode); });

// Runs only as the child above: leaves a thread alive at exit whose block of
// the test module's TLS starts 16 bytes past a page, holding (keep) or having
// lost (drop) a heap block.
TEST(LeakCheckAtExitChild, KeepsAThreadAliveAtExit) {
  const char* mode = std::getenv(cChildVariable);
  if (!mode)
    GTEST_SKIP() << "runs as the child of LeakCheckAtExitTest";
  const bool keep = std::string(mode) == "keep";
  const std::string module = (fs::path(Self()).parent_path() / "libnorvane-test-tls.so").string();
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  auto block = reinterpret_cast<void* (*)()>(::dlsym(handle, "NorvaneTestTlsBlock"));
  auto hold = reinterpret_cast<void (*)(std::size_t, bool)>(::dlsym(handle, "NorvaneTestTlsKeep"));
  ASSERT_TRUE(block && hold);
  // Each new thread gets a new block; one in a few hundred lands there.
  bool found = false;
  for (int attempt = 0; attempt < 100000 && !found; ++attempt) {
    std::mutex lock;
    std::condition_variable checked;
    int answer = 0; // Guarded by lock: 1 missed, 2 found.
    std::thread thread([&] {
      const bool hit = reinterpret_cast<std::uintptr_t>(block()) % 4096 == 16;
      if (hit)
        hold(cKeptSize, keep);
      {
        std::lock_guard guard(lock);
        answer = hit ? 2 : 1;
        checked.notify_one();
      }
      if (hit)
        for (;;)
          ::pause(); // alive until the process ends
    });
    std::unique_lock guard(lock);
    checked.wait(guard, [&] { return answer != 0; });
    found = answer == 2;
    guard.unlock();
    if (found)
      thread.detach();
    else
      thread.join();
  }
  ASSERT_TRUE(found) << "no thread's block started 16 bytes past a page";
}

} // namespace
} // namespace norvane
