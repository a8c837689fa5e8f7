// A real OpenSSH sshd for the SSH source tests: started once per test program
// on 127.0.0.1 and a free port from a private folder with its own host key,
// config and authorized_keys (public-key sign-in of the account running the
// tests). As root the SFTP server itself runs as "nobody", so that folder
// permissions count as they would for an ordinary account; sshd then needs
// its standard privilege-separation folder /run/sshd, which is made when
// missing. The private folder also holds the tests' HOME with the user's
// key and known_hosts. find and ssh-keygen are the references.
//
// sshd cannot check a password here without PAM or a shadow entry of the
// account, so the password sign-in runs against paramiko's SSH server
// (SftpPasswordServer.py), a second real implementation of the protocol.
#pragma once

#include "sources/network/SshEnumerator.h"
#include "tests/sources/NetworkServerSupport.h"
#include "tests/support/TestPaths.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <tuple>

namespace norvane::sshtest {

namespace fs = std::filesystem;
using nettest::Quoted;
using nettest::RunTool;

/// Path below the tree ("sub/b.log"), size (files only) and kind: 'd'
/// folder, 'f' file, 'l' link.
using TListing = std::set<std::tuple<std::string, int64_t, char>>;

/// "ssh-keygen -lf" of a public key: its SHA-256 fingerprint.
inline std::string FingerprintOf(const fs::path& pPublicKey) {
  std::istringstream words(RunTool("ssh-keygen -E sha256 -lf " + Quoted(pPublicKey.string())).Output);
  std::string bits, fingerprint;
  words >> bits >> fingerprint;
  return fingerprint;
}

inline std::string ReadText(const fs::path& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

/// The known_hosts line of a host key for 127.0.0.1:pPort.
inline std::string KnownHostsLine(const fs::path& pPublicKey, int pPort) {
  std::istringstream words(ReadText(pPublicKey));
  std::string type, key;
  words >> type >> key;
  return "[127.0.0.1]:" + std::to_string(pPort) + " " + type + " " + key + "\n";
}

class TSshd {
public:
  bool Start() {
    fFolder = nettest::PrivateFolder("sshd");
    const bool root = ::geteuid() == 0;
    if (root)
      fs::permissions(fFolder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::replace);
    fs::create_directories(Home() / ".ssh");
    for (const char* key : {"hostkey", "otherhostkey", "paramikokey"})
      if (RunTool("ssh-keygen -q -t ed25519 -N '' -f " + Quoted((fFolder / key).string())).ExitCode) {
        fProblem = "ssh-keygen cannot make keys";
        return false;
      }
    if (RunTool("ssh-keygen -q -t ed25519 -N '' -f " + Quoted((Home() / ".ssh/id_ed25519").string()))
            .ExitCode) {
      fProblem = "ssh-keygen cannot make the user's key";
      return false;
    }
    fs::copy_file(Home() / ".ssh/id_ed25519.pub", fFolder / "authorized_keys");
    MakeTree();
    fPort = test::FreeLoopbackPort();
    std::string subsystem = "internal-sftp";
    if (root) {
      std::error_code error;
      fs::create_directories("/run/sshd", error);
      subsystem = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups "
                  "/usr/lib/openssh/sftp-server";
    }
    const fs::path& f = fFolder;
    nettest::WriteText(Config(), "ListenAddress 127.0.0.1\nPort " + std::to_string(fPort) +
                                     "\nHostKey " + (f / "hostkey").string() +
                                     "\nPidFile none\nAuthorizedKeysFile " +
                                     (f / "authorized_keys").string() +
                                     "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                     "KbdInteractiveAuthentication no\n"
                                     "PermitRootLogin prohibit-password\nSubsystem sftp " +
                                     subsystem + "\nLogLevel VERBOSE\n");
    if (fProcess.Start({"/usr/sbin/sshd", "-D", "-e", "-f", Config().string()}, f / "sshd.log",
                       fPort))
      return true;
    fProblem = "sshd did not start: " + ReadText(f / "sshd.log");
    return false;
  }

  /// The password server over the same tree; false with Problem when it
  /// does not start.
  bool StartPasswordServer(const std::string& pUser, const std::string& pPassword) {
    fPasswordPort = test::FreeLoopbackPort();
    if (fPasswordServer.Start({"/usr/bin/python3", (fs::path(test::SourceDir()) / "tests/sources/SftpPasswordServer.py").string(),
                               std::to_string(fPasswordPort), (fFolder / "paramikokey").string(),
                               pUser, pPassword, Data().string()},
                              fFolder / "paramiko.log", fPasswordPort))
      return true;
    fProblem = "the paramiko server did not start: " + ReadText(fFolder / "paramiko.log");
    return false;
  }

  void Stop() {
    fProcess.Stop();
    fPasswordServer.Stop();
  }
  ~TSshd() {
    Stop();
    std::error_code error;
    fs::permissions(Data() / "locked", fs::perms::owner_all, error);
    fs::remove_all(fFolder, error);
  }

  int Port() const { return fPort; }
  int PasswordPort() const { return fPasswordPort; }
  fs::path Folder() const { return fFolder; }
  fs::path Home() const { return fFolder / "home"; }
  fs::path KnownHosts() const { return Home() / ".ssh/known_hosts"; }
  fs::path Data() const { return fFolder / "data"; }
  fs::path Config() const { return fFolder / "sshd_config"; }
  const std::string& Problem() const { return fProblem; }
  /// "ssh://[user@]127.0.0.1:PORT".
  std::string Url() const { return "ssh://127.0.0.1:" + std::to_string(fPort); }
  std::string Fingerprint() const { return FingerprintOf(fFolder / "hostkey.pub"); }

  /// Trusts sshd's key (pKey "hostkey") or another one in known_hosts.
  void Trust(const std::string& pKey = "hostkey") const {
    nettest::WriteText(KnownHosts(), KnownHostsLine(fFolder / (pKey + ".pub"), fPort));
  }

  /// What find lists below pFolder (symbolic links not followed).
  static TListing ReferenceTree(const fs::path& pFolder) {
    TListing listing;
    std::istringstream lines(
        RunTool("find " + Quoted(pFolder.string()) +
                " -mindepth 1 -printf '%P\\t%s\\t%y\\n' 2>/dev/null")
            .Output);
    for (std::string line; std::getline(lines, line);) {
      const size_t tab = line.find('\t'), tab2 = line.rfind('\t');
      const char kind = line.back();
      listing.emplace(line.substr(0, tab), kind == 'f' ? std::stoll(line.substr(tab + 1, tab2 - tab - 1)) : 0,
                      kind);
    }
    return listing;
  }

private:
  void MakeTree() {
    const fs::path data = Data();
    const std::map<std::string, std::string> files = {
        {"a.txt", "hello"},
        {"with space.txt", "two words"},
        {"sub/b.log", "log line\n"},
        {"sub/c.txt", "c"},
        {"deep/er/x.txt", "deepest"},
        {"deep/er/y.bin", std::string(200000, 'y')},
        {"\xC3\x9Cnic\xC3\xB6"
         "de \xE6\x97\xA5\xE6\x9C\xAC.txt",
         "u"},
        {".hidden", "h"}};
    for (const auto& [name, content] : files) {
      fs::create_directories((data / name).parent_path());
      nettest::WriteText(data / name, content);
    }
    fs::create_directories(data / "empty");
    fs::create_directories(data / "locked");
    nettest::WriteText(data / "locked" / "secret.txt", "s");
    fs::permissions(data / "locked", fs::perms::none, fs::perm_options::replace);
    fs::create_directories(data / "writable");
    fs::permissions(data / "writable", fs::perms::all, fs::perm_options::replace);
    // Links out of the tree and back into it: listed, never followed.
    fs::create_symlink("/etc", data / "out");
    fs::create_symlink("sub", data / "again");
  }

  fs::path fFolder;
  int fPort = 0, fPasswordPort = 0;
  nettest::TServerProcess fProcess, fPasswordServer;
  std::string fProblem;
};

/// A fixture TBase with one sshd for its suite, whose folder holds the tests'
/// own user: HOME points there (its key and known_hosts) and no agent of the
/// machine is asked. Every test starts from a trusted host key and no pooled
/// connection; without sshd the tests are skipped with the reason.
template <class TBase>
class TWithSshd : public TBase {
protected:
  static void SetUpTestSuite() {
    sServer = new TSshd;
    if (!sServer->Start())
      return;
    sSavedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", sServer->Home().c_str(), 1);
    ::unsetenv("SSH_AUTH_SOCK");
  }
  static void TearDownTestSuite() {
    if (sServer && sServer->Problem().empty())
      ::setenv("HOME", sSavedHome.c_str(), 1);
    TSshConnection::ForgetAll();
    delete sServer;
    sServer = nullptr;
  }
  void SetUp() override {
    if (!sServer->Problem().empty())
      GTEST_SKIP() << "sshd cannot run here: " << sServer->Problem();
    TBase::SetUp();
    sServer->Trust();
    TSshConnection::ForgetAll();
  }

  static inline TSshd* sServer = nullptr;
  static inline std::string sSavedHome;
};

} // namespace norvane::sshtest
