// The SharePoint double (tests/sources/SharePointDouble.py) as a process of
// the test: started once per suite over HTTPS with a test certificate on
// 127.0.0.1, its request log read back as JSON lines.
#pragma once

#include "tests/services/NetTestServerSupport.h"
#include "tests/support/ShellCommands.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace norvane {

/// One double process, a loopback server process of the test: stopped with
/// the object.
class TSharePointDouble {
public:
  /// pScript in tests/sources, run by pPython with pExtra after the common
  /// arguments.
  bool Start(const std::string& pFolder, const std::string& pCert, const std::string& pKey,
             const std::string& pScript = "SharePointDouble.py", const std::string& pPython = "python3",
             const std::vector<std::string>& pExtra = {}) {
    fPortFile = pFolder + "/port";
    fLog = pFolder + "/requests.log";
    std::vector<std::string> arguments = {pPython, test::SourceDir() + "/tests/sources/" + pScript,
                                          "--port-file", fPortFile, "--log", fLog, "--cert", pCert, "--key", pKey};
    arguments.insert(arguments.end(), pExtra.begin(), pExtra.end());
    // Only a hang reaches the bound of the wait.
    if (!fProcess.StartUntil(arguments, pFolder + "/double.log",
                             [&] { return !logtest::ReadFile(fPortFile).empty(); }))
      return false;
    fPort = std::stoi(logtest::ReadFile(fPortFile));
    return true;
  }
  std::string Url(const std::string& pPath) const { return "https://127.0.0.1:" + std::to_string(fPort) + pPath; }
  int Port() const { return fPort; }
  /// The JSON lines of the requests so far.
  std::vector<nlohmann::json> Requests() const {
    std::vector<nlohmann::json> requests;
    std::string text = logtest::ReadFile(fLog);
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      requests.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    return requests;
  }

private:
  test::TServerProcess fProcess{SIGTERM};
  int fPort = 0;
  std::string fPortFile, fLog;
};

/// Makes the test certificate in pFolder and starts each double in a folder
/// of its own below it. The reason to skip the suite when that fails, else
/// empty.
inline std::string StartDoubles(logtest::TTempFolder& pFolder, std::string& pCert, std::string& pKey,
                                const std::vector<std::pair<std::string, TSharePointDouble*>>& pDoubles) {
  if (!nettest::MakeSelfSignedCertificate(pFolder, pCert, pKey))
    return "openssl cannot make a certificate";
  for (const auto& [name, server] : pDoubles) {
    std::filesystem::create_directories(pFolder.Path() + "/" + name);
    if (!server->Start(pFolder.Path() + "/" + name, pCert, pKey))
      return "python3 cannot run the SharePoint double";
  }
  return {};
}

/// The user's browser: follows the sign-in page's redirects with curl on a
/// thread of its own.
inline void Browse(const std::string& pCert, const std::string& pUrl) {
  std::thread([pCert, pUrl] {
    std::vector<std::string> arguments = {"curl", "-s", "-o", "/dev/null", "-L", "--max-redirs", "2",
                                          "--cacert", pCert, pUrl};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }).detach();
}

} // namespace norvane
