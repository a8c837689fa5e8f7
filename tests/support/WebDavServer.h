// lighttpd with mod_webdav as the real WebDAV server of the WebDAV tests:
// started once per suite as a loopback server process, serving its private
// folder, stopped by the suite. "/dav" needs no sign-in, "/secure" digest
// and "/basic" basic credentials of the one user cWebDavUser; with TLS it
// speaks https with a certificate of its own. The served folder is the
// independent view of what the server holds.
#pragma once

#include "tests/support/LoopbackServerProcess.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
    namespace fs = std::filesystem;
    fTls = pTls;
    fFolder = PrivateFolder("webdav").string();
    for (const char* folder : {"/root/dav", "/root/secure", "/root/basic", "/uploads"})
      fs::create_directories(fFolder + folder);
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
    if (fProcess.StartOnFreePort(
            [&](int pPort) {
              WriteConfig(config, pPort);
              return std::vector<std::string>{"lighttpd", "-D", "-f", config};
            },
            fFolder + "/lighttpd.out", fPort))
      return {};
    return fProcess.WhyNotStarted("lighttpd", fFolder + "/lighttpd.out") + ErrorLog();
  }

  void Stop() {
    fProcess.Stop();
    RemovePrivateFolder(fFolder);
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
  void WriteConfig(const std::string& pConfig, int pPort) const {
    std::ofstream out(pConfig);
    out << "server.document-root = \"" << fFolder << "/root\"\n"
        << "server.bind = \"127.0.0.1\"\n"
        << "server.port = " << pPort << "\n"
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
  TServerProcess fProcess;
};

} // namespace norvane::test
