// lighttpd with mod_webdav as the real WebDAV server of the WebDAV tests:
// started once per suite on 127.0.0.1 and a free port, serving a private
// folder under $TMPDIR, stopped by the suite (and by the kernel when the
// test program dies: the child gets SIGKILL with its parent). "/dav" needs
// no sign-in, "/secure" digest and "/basic" basic credentials of the one
// user cWebDavUser; with TLS it speaks https with a certificate of its own.
// The served folder is the independent view of what the
// server holds.
#pragma once

#include "tests/support/LoopbackPorts.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace norvane::test {

/// The test server's user and password (test data only).
inline constexpr const char* cWebDavUser = "alice";
inline constexpr const char* cWebDavPassword = "wonder land";
inline constexpr const char* cWebDavRealm = "norvane";

class TWebDavServer {
public:
  TWebDavServer() = default;
  TWebDavServer(const TWebDavServer&) = delete;
  TWebDavServer& operator=(const TWebDavServer&) = delete;
  ~TWebDavServer() { Stop(); }

  static bool Available() {
    return std::system("command -v lighttpd >/dev/null 2>&1") == 0 &&
           std::filesystem::exists("/usr/lib/lighttpd/mod_webdav.so") &&
           std::filesystem::exists("/usr/lib/lighttpd/mod_openssl.so");
  }

  /// Starts the server; empty on success, else why not. With pTls it
  /// speaks https only, with a certificate for 127.0.0.1 of its own (made by
  /// openssl; CertificatePath). A port that another program took between
  /// its choice and the start is given up for another.
  std::string Start(bool pTls = false) {
    fTls = pTls;
    std::string error;
    for (int attempt = 0; attempt < 3; ++attempt) {
      error = StartOnce();
      if (error.empty() || error.find("ended at start") == std::string::npos)
        return error;
    }
    return error;
  }

  void Stop() {
    if (fPid > 0) {
      ::kill(fPid, SIGKILL);
      int status = 0;
      ::waitpid(fPid, &status, 0);
      fPid = -1;
    }
    if (!fFolder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(fFolder, ignored);
      fFolder.clear();
    }
  }

  int Port() const { return fPort; }
  /// "http://127.0.0.1:PORT" (https with TLS).
  std::string Origin() const {
    return std::string(fTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(fPort);
  }
  /// The server's certificate (PEM), with TLS.
  std::string CertificatePath() const { return fFolder + "/server.crt"; }
  /// The local folder the server serves as "/".
  std::filesystem::path Root() const { return std::filesystem::path(fFolder) / "root"; }
  std::string ErrorLog() const { return ReadFile(fFolder + "/error.log"); }

  static std::string ReadFile(const std::string& pPath) {
    std::ifstream in(pPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

private:
  std::string StartOnce() {
    namespace fs = std::filesystem;
    fFolder = (fs::temp_directory_path() / ("norvane-webdav-" + std::to_string(::getpid())))
                  .string();
    std::error_code ignored;
    fs::remove_all(fFolder, ignored);
    for (const char* folder : {"/root/dav", "/root/secure", "/root/basic", "/uploads"})
      fs::create_directories(fFolder + folder);
    fPort = FreeLoopbackPort();
    WriteDigestFile(fFolder + "/htdigest");
    if (fTls) {
      const std::string command =
          "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
          "-addext subjectAltName=IP:127.0.0.1 -keyout '" + fFolder + "/server.key' -out '" +
          CertificatePath() + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0)
        return "openssl could not make the server's certificate";
    }
    const std::string config = fFolder + "/lighttpd.conf";
    {
      std::ofstream out(config);
      out << "server.document-root = \"" << fFolder << "/root\"\n"
          << "server.bind = \"127.0.0.1\"\n"
          << "server.port = " << fPort << "\n"
          << "server.modules = (\"mod_webdav\", \"mod_auth\", \"mod_authn_file\""
          << (fTls ? ", \"mod_openssl\")\n" : ")\n")
          << "server.errorlog = \"" << fFolder << "/error.log\"\n"
          << "server.upload-dirs = (\"" << fFolder << "/uploads\")\n"
          << "webdav.activate = \"enable\"\n"
          << "webdav.is-readonly = \"disable\"\n"
          << (fTls ? "ssl.engine = \"enable\"\nssl.pemfile = \"" + CertificatePath() +
                         "\"\nssl.privkey = \"" + fFolder + "/server.key\"\n"
                   : std::string())
          << "auth.backend = \"htdigest\"\n"
          << "auth.backend.htdigest.userfile = \"" << fFolder << "/htdigest\"\n"
          << "$HTTP[\"url\"] =~ \"^/secure(/|$)\" {\n"
          << "  auth.require = (\"\" => (\"method\" => \"digest\", \"realm\" => \"" << cWebDavRealm
          << "\", \"require\" => \"valid-user\"))\n}\n"
          << "$HTTP[\"url\"] =~ \"^/basic(/|$)\" {\n"
          << "  auth.require = (\"\" => (\"method\" => \"basic\", \"realm\" => \"" << cWebDavRealm
          << "\", \"require\" => \"valid-user\"))\n}\n";
    }
    const pid_t parent = ::getpid();
    fPid = ::fork();
    if (fPid == 0) {
      // Ends with the test program, however that ends.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent)
        ::_exit(1);
      const std::string log = fFolder + "/lighttpd.out";
      std::freopen(log.c_str(), "w", stdout);
      std::freopen(log.c_str(), "a", stderr);
      ::execlp("lighttpd", "lighttpd", "-D", "-f", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (fPid < 0)
      return "fork failed";
    // Only a hang reaches this bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      if (LoopbackPortAnswers(fPort))
        return {};
      int status = 0;
      if (::waitpid(fPid, &status, WNOHANG) == fPid) {
        fPid = -1;
        return "lighttpd ended at start: " + ReadFile(fFolder + "/lighttpd.out") +
               ReadFile(fFolder + "/error.log");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "lighttpd did not answer";
  }

  /// "user:realm:md5(user:realm:password)", made by md5sum (the htdigest
  /// tool is Apache's).
  void WriteDigestFile(const std::string& pPath) const {
    const std::string line = std::string(cWebDavUser) + ":" + cWebDavRealm + ":" + cWebDavPassword;
    const std::string command = "printf '%s' '" + line + "' | md5sum";
    std::string hash;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[64] = {};
      if (std::fgets(buffer, sizeof buffer, pipe))
        hash = std::string(buffer).substr(0, 32);
      ::pclose(pipe);
    }
    std::ofstream(pPath) << cWebDavUser << ":" << cWebDavRealm << ":" << hash << "\n";
  }

  std::string fFolder;
  bool fTls = false;
  int fPort = 0;
  pid_t fPid = -1;
};

} // namespace norvane::test
