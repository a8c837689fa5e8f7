// Real accounts for tests of the account layer: a user and a group made with
// useradd/groupadd under names unique to the test process, removed again when
// the object goes (also when the test failed). Only root can make them; tests
// skip with a message otherwise. Also a file only its owner may read, to see
// whose identity a thread acts with.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace norvane::test {

/// Runs a command line of the test's own making (names without blanks);
/// true when it exited with 0.
inline bool RunQuietly(const std::string& pCommand) {
  int status = std::system((pCommand + " >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// A test user (no home, no login shell, no own group) that is a member of a
/// test group. Create() says why it could not be made.
class TTestAccounts {
public:
  explicit TTestAccounts(std::string_view pTag = "a")
      : fUser("nvtest" + std::to_string(getpid()) + std::string(pTag)),
        fGroup("nvtestg" + std::to_string(getpid()) + std::string(pTag)) {}
  ~TTestAccounts() { Remove(); }
  TTestAccounts(const TTestAccounts&) = delete;
  TTestAccounts& operator=(const TTestAccounts&) = delete;

  /// Empty when made; else the reason (not root, tools missing).
  std::string Create(std::string_view pGecos = "Norvane Test,Room 7,,,") {
    if (geteuid() != 0)
      return "needs root to create test accounts";
    Remove(); // left over from an earlier run with the same pid
    if (!RunQuietly("groupadd " + fGroup))
      return "groupadd failed";
    fGroupMade = true;
    if (!RunQuietly("useradd -M -N -s /usr/sbin/nologin -c '" + std::string(pGecos) + "' " + fUser))
      return "useradd failed";
    fUserMade = true;
    if (!RunQuietly("usermod -aG " + fGroup + " " + fUser))
      return "usermod failed";
    return {};
  }

  void Remove() {
    if (fUserMade || geteuid() == 0)
      RunQuietly("userdel " + fUser);
    if (fGroupMade || geteuid() == 0)
      RunQuietly("groupdel " + fGroup);
    fUserMade = fGroupMade = false;
  }

  const std::string& User() const { return fUser; }
  const std::string& Group() const { return fGroup; }

private:
  std::string fUser;
  std::string fGroup;
  bool fUserMade = false;
  bool fGroupMade = false;
};

/// A file "secret" only its owner (the test process's user) may read, in a
/// folder everybody may enter; both are removed when the object goes.
class TOwnerOnlyFile {
public:
  /// Raises std::runtime_error when the file cannot be made.
  explicit TOwnerOnlyFile(std::string_view pTag)
      : fFolder(std::filesystem::temp_directory_path() /
                ("nvtest-" + std::string(pTag) + "-" + std::to_string(getpid()))),
        fFile(fFolder / "secret") {
    std::filesystem::create_directories(fFolder);
    chmod(fFolder.c_str(), 0755);
    int fd = open(fFile.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
      throw std::runtime_error("cannot create " + fFile.string());
    close(fd);
    fchmodat(AT_FDCWD, fFile.c_str(), 0600, 0);
  }
  ~TOwnerOnlyFile() {
    std::error_code ignored;
    std::filesystem::remove_all(fFolder, ignored);
  }
  TOwnerOnlyFile(const TOwnerOnlyFile&) = delete;
  TOwnerOnlyFile& operator=(const TOwnerOnlyFile&) = delete;

  const std::filesystem::path& File() const { return fFile; }
  /// Whether the calling thread, with its identity now, may open the file.
  bool CanOpen(int pFlags) const {
    int fd = open(fFile.c_str(), pFlags | O_CLOEXEC);
    if (fd >= 0)
      close(fd);
    return fd >= 0;
  }

private:
  std::filesystem::path fFolder;
  std::filesystem::path fFile;
};

/// Runs pBody in a forked child and returns its exit code (the body's
/// result); -1 when the child did not end normally. The child leaves with
/// _exit, so nothing of the test process runs twice.
template <typename F> int RunInChild(F&& pBody) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0)
    _exit(pBody());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

} // namespace norvane::test

/// Makes the accounts or skips the test with the reason.
#define NORVANE_CREATE_TEST_ACCOUNTS(accounts, ...)                                                \
  do {                                                                                             \
    std::string reason = (accounts).Create(__VA_ARGS__);                                           \
    if (!reason.empty())                                                                           \
      GTEST_SKIP() << "Skipped: " << reason;                                                       \
  } while (false)
