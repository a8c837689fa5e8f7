// The sign-in's loopback listener, asked by curl as a browser would: the
// first GET's target comes back and curl gets the page; a request that is no
// GET is refused and waited past; the caller's stop ends the wait.
#include "platform/LoopbackListener.h"

#include "tests/support/ShellCommands.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <string>

namespace norvane {
namespace {

using namespace std::chrono_literals;

// Long enough that only a hang reaches it.
constexpr auto cListenerBound = std::chrono::minutes(5);

// curl's answer for one request: the status code, a blank, then the body.
std::future<std::string> AskInBackground(const std::string& pCurlArguments) {
  return std::async(std::launch::async, [pCurlArguments] {
    int status = 0;
    return test::CommandOutput("curl -s --max-time 300 -w ' %{http_code}' " + pCurlArguments,
                               status);
  });
}

TEST(LoopbackListenerTest, FirstGetTargetComesBackAndTheBrowserGetsThePage) {
  if (!test::HaveProgram("curl"))
    GTEST_SKIP() << "curl is not installed (scripts/install-deps installs it)";
  TLoopbackListener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port());
  std::future<std::string> browser = AskInBackground(test::ShellQuote(url + "/?code=abc&state=x"));
  const std::optional<std::string> target =
      listener.WaitForRequest(cListenerBound, {}, "<p>Done</p>");
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(*target, "/?code=abc&state=x");
  EXPECT_EQ(browser.get(), "<p>Done</p> 200");
}

TEST(LoopbackListenerTest, RequestThatIsNoGetIsRefusedAndWaitedPast) {
  if (!test::HaveProgram("curl"))
    GTEST_SKIP() << "curl is not installed (scripts/install-deps installs it)";
  TLoopbackListener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port());
  std::string refused;
  std::future<std::string> browser = std::async(std::launch::async, [&] {
    // One after the other: the listener answers one request at a time.
    refused =
        AskInBackground("-o /dev/null -X POST -d x=1 " + test::ShellQuote(url + "/post")).get();
    return AskInBackground(test::ShellQuote(url + "/?code=later")).get();
  });
  const std::optional<std::string> target = listener.WaitForRequest(cListenerBound, {}, "ok");
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(*target, "/?code=later");
  EXPECT_EQ(browser.get(), "ok 200");
  EXPECT_EQ(refused, " 400");
}

TEST(LoopbackListenerTest, StopRequestEndsTheWaitWithoutARequest) {
  TLoopbackListener listener;
  std::atomic<int> asked{0};
  // The stop is asked before the first wait and again between the waits;
  // it says stop on its third question, so the loop has waited at least once.
  const std::optional<std::string> target = listener.WaitForRequest(
      cListenerBound, [&] { return ++asked >= 3; }, "unused");
  EXPECT_FALSE(target.has_value());
  EXPECT_GE(asked.load(), 3);
}

TEST(LoopbackListenerTest, TimeOutEndsTheWaitWithoutARequest) {
  TLoopbackListener listener;
  EXPECT_FALSE(listener.WaitForRequest(0ms, {}, "unused").has_value());
}

} // namespace
} // namespace norvane
