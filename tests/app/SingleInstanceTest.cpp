// The single-instance marker and hand-over: the first instance listens, a
// second finds it and hands its command line over; a socket left by a crash
// is replaced; peers of another user, oversized and truncated messages are
// refused without disturbing later hand-overs; peers are read side by side,
// a silent one dropped at its deadline; an unsafe folder is refused.
#include "app/SingleInstance.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fmt/format.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

constexpr int cWaitMs = 60000;

class SingleInstanceTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvane-one-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fBase = pattern;
    fFolder = fBase + "/run";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(fBase, ignored);
  }

  /// A raw client that sends pBytes to pPath and closes.
  static void SendRaw(const std::string& pPath, const std::string& pBytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, pPath.data(), pPath.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      (void)!::send(fd, pBytes.data(), pBytes.size(), MSG_NOSIGNAL);
    ::close(fd);
  }

  /// A raw client connected to pPath (-1 when it cannot connect).
  static int Connect(const std::string& pPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, pPath.data(), pPath.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  static std::string Header(uint32_t pLength) {
    return {static_cast<char>(pLength & 0xFF), static_cast<char>((pLength >> 8) & 0xFF),
            static_cast<char>((pLength >> 16) & 0xFF), static_cast<char>(pLength >> 24)};
  }
  static void Send(int pFd, const std::string& pBytes) {
    ASSERT_EQ(::send(pFd, pBytes.data(), pBytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(pBytes.size()));
  }

  std::string fBase;
  std::string fFolder;
};

TEST_F(SingleInstanceTest, ASecondInstanceFindsTheFirstAndHandsItsCommandLineOver) {
  TOneInstance first("Norvane", fFolder);
  EXPECT_FALSE(first.Loaded());
  ASSERT_TRUE(first.LockCreated());
  struct stat info {};
  ASSERT_EQ(::stat(fFolder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::vector<std::string> received;
  first.OnCommandLine = [&](const std::string& pText) { received.push_back(pText); };

  bool terminated = false;
  std::thread second([&] {
    TOneInstance instance("Norvane", fFolder);
    instance.OnTerminate = [&] { terminated = true; };
    if (instance.Loaded())
      instance.SetHandOverText("\"/home/u/My Folder\" *.pdf");
    // The destructor hands over.
  });
  int delivered = 0;
  while (delivered == 0 && received.empty())
    delivered += first.AcceptPending(cWaitMs);
  second.join();
  EXPECT_TRUE(terminated);
  ASSERT_EQ(received, std::vector<std::string>{"\"/home/u/My Folder\" *.pdf"});

  // An empty command line is handed over as such.
  std::thread third([&] { EXPECT_TRUE(TOneInstance("Norvane", fFolder).HandOver("")); });
  while (received.size() < 2)
    first.AcceptPending(cWaitMs);
  third.join();
  EXPECT_EQ(received.back(), "");
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedRunIsReplacedAndTheEndOfTheFirstFreesTheName) {
  std::string why;
  ASSERT_TRUE(TOneInstance::EnsurePrivateFolder(fFolder, why)) << why;
  {
    // A crash leaves the socket file behind with nobody listening on it.
    TOneInstance probe("Norvane", fFolder);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, probe.SocketPath().data(), probe.SocketPath().size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(probe.SocketPath()));
  }
  {
    TOneInstance next("Norvane", fFolder);
    EXPECT_FALSE(next.Loaded()) << "a socket without a listener marks no running instance";
    EXPECT_TRUE(next.LockCreated());
    TOneInstance second("Norvane", fFolder);
    EXPECT_TRUE(second.Loaded());
  }
  TOneInstance after("Norvane", fFolder);
  EXPECT_FALSE(after.Loaded()) << "the first instance's end frees the name";
  EXPECT_TRUE(after.LockCreated());
}

TEST_F(SingleInstanceTest, BadMessagesAreDroppedAndLaterHandOversStillArrive) {
  TOneInstance first("Norvane", fFolder);
  ASSERT_FALSE(first.Loaded());
  std::vector<std::string> received;
  first.OnCommandLine = [&](const std::string& pText) { received.push_back(pText); };
  // A length above the bound (no body is read for it), then a message that
  // ends before its declared length.
  SendRaw(first.SocketPath(), std::string("\xff\xff\xff\x7f", 4) + "abc");
  SendRaw(first.SocketPath(), std::string("\x0a\x00\x00\x00", 4) + "abc");
  EXPECT_EQ(first.AcceptPending(cWaitMs), 0);
  EXPECT_TRUE(received.empty());
  std::thread good([&] { EXPECT_TRUE(TOneInstance("Norvane", fFolder).HandOver("/TRAY")); });
  while (received.empty())
    first.AcceptPending(cWaitMs);
  good.join();
  EXPECT_EQ(received, std::vector<std::string>{"/TRAY"});
}

// The listener reads every peer as far as it has sent: a silent peer and
// one that stopped halfway hold up neither a message sent byte by byte nor
// each other, and a silent peer is dropped once its time is up.
TEST_F(SingleInstanceTest, PeersAreReadSideBySideAndASilentOneIsDroppedAtItsDeadline) {
  {
    TOneInstance first("Norvane", fFolder);
    first.ReadTimeoutMs = 10 * cWaitMs;
    ASSERT_FALSE(first.Loaded());
    std::vector<std::string> received;
    first.OnCommandLine = [&](const std::string& pText) { received.push_back(pText); };
    const int silent = Connect(first.SocketPath());
    const int half = Connect(first.SocketPath());
    ASSERT_GE(silent, 0);
    ASSERT_GE(half, 0);
    Send(half, Header(5) + "ab");
    const std::string message = Header(9) + "/home/u x";
    char receipt = 0;
    std::thread pieces([&] {
      const int fd = Connect(first.SocketPath());
      for (char c : message)
        Send(fd, std::string(1, c));
      EXPECT_EQ(::recv(fd, &receipt, 1, 0), 1);
      ::close(fd);
    });
    while (received.empty())
      first.AcceptPending(cWaitMs);
    pieces.join();
    EXPECT_EQ(receipt, 'K');
    EXPECT_EQ(received, std::vector<std::string>{"/home/u x"});
    // The peer that stopped halfway finishes its message later.
    Send(half, "cde");
    while (received.size() < 2)
      first.AcceptPending(cWaitMs);
    EXPECT_EQ(received.back(), "abcde");
    ::close(silent);
    ::close(half);
  }
  TOneInstance first("Norvane", fFolder);
  first.ReadTimeoutMs = 1;
  ASSERT_FALSE(first.Loaded());
  const int silent = Connect(first.SocketPath());
  ASSERT_GE(silent, 0);
  EXPECT_EQ(first.AcceptPending(cWaitMs), 0);
  char byte = 0;
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0) << "the silent peer was not dropped";
  ::close(silent);
}

// A flood of 300 local clients: all connect first, then each sends its
// command line. The listener takes every connection (none waits in a full
// backlog while the first ones are read) and every hand-over arrives with
// its receipt.
TEST_F(SingleInstanceTest, AFloodOfThreeHundredClientsLosesNoHandOver) {
  TOneInstance first("Norvane", fFolder);
  ASSERT_FALSE(first.Loaded());
  std::vector<std::string> received;
  first.OnCommandLine = [&](const std::string& pText) { received.push_back(pText); };
  constexpr int cClients = 300;
  std::mutex lock;
  std::condition_variable changed;
  int connected = 0;
  std::atomic<int> receipts{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < cClients; ++i)
    clients.emplace_back([&, i] {
      const int fd = Connect(first.SocketPath());
      {
        std::unique_lock hold(lock);
        ++connected;
        changed.notify_all();
        // Sent only once every client is connected (or after a bound that
        // only a listener that takes no more connections reaches).
        changed.wait_for(hold, std::chrono::milliseconds(cWaitMs),
                         [&] { return connected == cClients; });
      }
      if (fd < 0)
        return;
      const std::string text = fmt::format("/home/u/client{}", i);
      const std::string message = Header(static_cast<uint32_t>(text.size())) + text;
      char receipt = 0;
      if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(message.size()) &&
          ::recv(fd, &receipt, 1, 0) == 1 && receipt == 'K')
        ++receipts;
      ::close(fd);
    });
  while (received.size() < cClients && first.AcceptPending(cWaitMs) > 0)
    ;
  for (std::thread& client : clients)
    client.join();
  first.AcceptPending(0);
  EXPECT_EQ(receipts.load(), cClients) << "hand-overs lost";
  std::vector<std::string> expected;
  for (int i = 0; i < cClients; ++i)
    expected.push_back(fmt::format("/home/u/client{}", i));
  std::sort(expected.begin(), expected.end());
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, expected);
}

TEST_F(SingleInstanceTest, APeerOfAnotherUserIsRefused) {
  if (::getuid() != 0)
    GTEST_SKIP() << "only root can connect as another user";
  TOneInstance first("Norvane", fFolder);
  ASSERT_FALSE(first.Loaded());
  // The peer must reach the socket: the folders are opened for this test only.
  ::chmod(fBase.c_str(), 0711);
  ::chmod(fFolder.c_str(), 0711);
  ::chmod(first.SocketPath().c_str(), 0666);
  std::vector<std::string> received;
  first.OnCommandLine = [&](const std::string& pText) { received.push_back(pText); };
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, first.SocketPath().data(), first.SocketPath().size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      ::_exit(2);
    const std::string message = std::string("\x0e\x00\x00\x00", 4) + "/UNINSTALL_ALL";
    (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    // The listener closes without a receipt.
    char receipt = 0;
    ::_exit(::recv(fd, &receipt, 1, 0) == 1 ? 1 : 0);
  }
  first.AcceptPending(cWaitMs);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2) << "the other user could not connect at all";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's hand-over was not refused";
  EXPECT_TRUE(received.empty());
}

TEST_F(SingleInstanceTest, AFolderOthersMayEnterIsNotUsed) {
  ASSERT_EQ(::mkdir(fFolder.c_str(), 0755), 0);
  ::chmod(fFolder.c_str(), 0755);
  std::string why;
  EXPECT_FALSE(TOneInstance::EnsurePrivateFolder(fFolder, why));
  EXPECT_NE(why.find("not a private folder"), std::string::npos) << why;
  TOneInstance instance("Norvane", fFolder);
  EXPECT_FALSE(instance.Loaded());
  EXPECT_FALSE(instance.LockCreated());
  EXPECT_FALSE(std::filesystem::exists(instance.SocketPath()));
  // A link in its place is not followed.
  ::rmdir(fFolder.c_str());
  ::mkdir((fBase + "/elsewhere").c_str(), 0700);
  ::symlink((fBase + "/elsewhere").c_str(), fFolder.c_str());
  EXPECT_FALSE(TOneInstance::EnsurePrivateFolder(fFolder, why));
}

} // namespace
} // namespace norvane
