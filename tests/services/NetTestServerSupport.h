// The local HTTP(S) server of the download and telemetry tests: Python's
// http.server on 127.0.0.1 and a free port it picks and writes to a file,
// started by a test as a loopback server process and stopped with it,
// recording every request it gets.
#pragma once

#include "tests/services/LogTestSupport.h"
#include "tests/support/LoopbackServerProcess.h"
#include "tests/support/TestPaths.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace norvane::nettest {

/// One request as the server recorded it.
struct TRecordedRequest {
  std::string Method;
  std::string Path;
  std::string ContentType;
  std::string Body;

  /// From one line of the request log (its simple string fields and the
  /// body in hex).
  static TRecordedRequest Parse(const std::string& pLine) {
    auto field = [&](const std::string& pName) {
      std::string key = "\"" + pName + "\": \"";
      size_t start = pLine.find(key);
      if (start == std::string::npos)
        return std::string();
      start += key.size();
      return pLine.substr(start, pLine.find('"', start) - start);
    };
    TRecordedRequest request{field("method"), field("path"), field("content_type"), {}};
    std::string hex = field("body_hex");
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      request.Body += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return request;
  }
};

/// One running server process. Stop (or the destructor) ends it.
class TTestServer {
public:
  TTestServer() = default;
  TTestServer(const TTestServer&) = delete;
  TTestServer& operator=(const TTestServer&) = delete;
  ~TTestServer() { Stop(); }

  /// Starts the server (TLS with pCert and pKey when given; the files of
  /// pFiles served under /setups/); false with a test failure when it does
  /// not come up at all.
  bool Start(const std::string& pCert = {}, const std::string& pKey = {},
             const std::string& pFiles = {}) {
    const std::string script = test::SourceDir() + "/tests/services/NetTestServer.py";
    const std::string portFile = fFolder / "port";
    fLog = fFolder / "requests.log";
    std::vector<std::string> arguments = {"python3", script, "--port-file", portFile, "--log", fLog};
    if (!pCert.empty()) {
      arguments.insert(arguments.end(), {"--cert", pCert, "--key", pKey});
    }
    if (!pFiles.empty())
      arguments.insert(arguments.end(), {"--files", pFiles});
    // Python with its TLS module can take many seconds to start on a busy
    // machine; only a hang reaches the bound of the wait.
    const std::string log = fFolder / "server.log";
    if (fProcess.StartUntil(arguments, log, [&] { return !logtest::ReadFile(portFile).empty(); })) {
      fPort = std::stoi(logtest::ReadFile(portFile));
      return true;
    }
    ADD_FAILURE() << fProcess.WhyNotStarted("the test server", log);
    return false;
  }

  void Stop() { fProcess.Stop(); }

  /// "http://127.0.0.1:<port>" (or https) + pPath.
  std::string Url(const std::string& pPath, bool pTls = false) const {
    return (pTls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(fPort) + pPath;
  }
  int Port() const { return fPort; }

  /// The JSON lines of the requests so far.
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::string text = logtest::ReadFile(fLog);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos)
        break;
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  std::vector<TRecordedRequest> ParsedRequests() const {
    std::vector<TRecordedRequest> requests;
    for (const std::string& line : Requests())
      requests.push_back(TRecordedRequest::Parse(line));
    return requests;
  }

  /// Waits (generously) until at least pCount requests are recorded.
  std::vector<std::string> WaitForRequests(size_t pCount) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<std::string> lines = Requests();
      if (lines.size() >= pCount)
        return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Requests();
  }

  const logtest::TTempFolder& Folder() const { return fFolder; }

private:
  logtest::TTempFolder fFolder;
  std::string fLog;
  test::TServerProcess fProcess{SIGTERM};
  int fPort = 0;
};

/// Makes a self-signed certificate for 127.0.0.1 in pFolder with openssl;
/// false when openssl is missing or fails.
inline bool MakeSelfSignedCertificate(const logtest::TTempFolder& pFolder, std::string& pCert,
                                      std::string& pKey) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0)
    return false;
  pCert = pFolder / "cert.pem";
  pKey = pFolder / "key.pem";
  std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                        "-nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                        "-keyout '" + pKey + "' -out '" + pCert + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

} // namespace norvane::nettest
