// The secret stores: the in-memory one, the desktop's secret service when no
// service answers (a clear error), and a round trip through a real one: a
// GNOME keyring on a private session bus, with `secret-tool` reading back
// what the store wrote. The round trip runs in a child process of its own
// (dbus-run-session), so that no connection to its bus outlives the bus.
#include "platform/SecretStore.h"

#include "tests/support/ShellCommands.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace norvane {
namespace {

using test::CommandOutput;

TEST(SecretStoreTest, TheMemoryStoreKeepsOneSecretPerKey) {
  TMemorySecretStore store;
  const TSecretKey key{"ssh", "h", "me"};
  EXPECT_FALSE(store.LookupSecret(key));
  store.StoreSecret(key, "label", "first");
  store.StoreSecret(key, "label", "second");
  store.StoreSecret({"ssh", "h", "you"}, "label", "yours");
  store.StoreSecret({"s3", "h", "me"}, "label", "other protocol");
  EXPECT_EQ(store.LookupSecret(key), "second");
  EXPECT_EQ(store.Count(), 3u);
  EXPECT_TRUE(store.RemoveSecret(key));
  EXPECT_FALSE(store.RemoveSecret(key));
  EXPECT_FALSE(store.LookupSecret(key));
  EXPECT_EQ(store.LookupSecret({"ssh", "h", "you"}), "yours");
}

TEST(SecretStoreTest, WithoutASecretServiceEachCallSaysItCouldNotBeReached) {
  const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string kept = previous ? previous : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norvane-test-bus", 1);
  TSecretServiceStore store;
  auto expectUnreachable = [](auto pCall) {
    try {
      pCall();
      ADD_FAILURE() << "no error";
    } catch (const ESecretStoreUnavailable& error) {
      EXPECT_NE(std::string(error.what()).find("The desktop's secret service could not be reached"),
                std::string::npos)
          << error.what();
      EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos);
    }
  };
  const TSecretKey key{"ssh", "h", "me"};
  expectUnreachable([&] { store.StoreSecret(key, "label", "s3cret"); });
  expectUnreachable([&] { store.LookupSecret(key); });
  expectUnreachable([&] { store.RemoveSecret(key); });
  if (previous)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Runs the child below under a private bus with a fresh keyring.
TEST(SecretStoreTest, ASecretStoredInTheKeyringIsWhatSecretToolReadsBack) {
  if (const char* missing = test::MissingKeyringProgram())
    GTEST_SKIP() << missing << " is missing (scripts/install-deps)";
  int status = 0;
  const std::string log = test::RunTestInPrivateSession("SecretStoreTest.ChildRoundTrip",
                                                        "NORVANE_SECRET_STORE_CHILD", status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

TEST(SecretStoreTest, ChildRoundTrip) {
  if (!std::getenv("NORVANE_SECRET_STORE_CHILD"))
    GTEST_SKIP() << "runs inside the round-trip test's private session";
  ASSERT_TRUE(test::UnlockTestKeyring());
  int status = 0;
  TSecretServiceStore store;
  const TSecretKey key{"ssh", "files.example.com", "me"};
  store.StoreSecret(key, "Norvane: me at ssh://files.example.com", "pa ss:w@rd");
  EXPECT_EQ(store.LookupSecret(key), "pa ss:w@rd");
  EXPECT_FALSE(store.LookupSecret({"ssh", "files.example.com", "you"}));
  // An independent client finds it under the program's attributes.
  EXPECT_EQ(CommandOutput("secret-tool lookup protocol ssh host files.example.com user me", status),
            "pa ss:w@rd");
  EXPECT_EQ(status, 0);
  store.StoreSecret(key, "Norvane: me at ssh://files.example.com", "replaced");
  EXPECT_EQ(CommandOutput("secret-tool lookup protocol ssh host files.example.com user me", status),
            "replaced");
  EXPECT_TRUE(store.RemoveSecret(key));
  EXPECT_FALSE(store.LookupSecret(key));
  CommandOutput("secret-tool lookup protocol ssh host files.example.com user me", status);
  EXPECT_NE(status, 0) << "removed";
}

} // namespace
} // namespace norvane
