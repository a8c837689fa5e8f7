// Azurite, the Azure storage emulator (npm package azurite), as the real blob
// server of the Azure tests: started once per suite on 127.0.0.1 and a free
// port with a private data folder, stopped by the suite (and by the kernel
// when the test program dies: the child gets SIGTERM with its parent). A
// data folder that a crashed run left behind is removed by the next run.
// Also curl with Shared Key signing as the independent reader of the
// emulator's state.
#pragma once

#include "tests/support/LoopbackPorts.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norvane::test {

/// The development account of the emulator and its documented key (test
/// data only; the program knows no key of its own).
inline constexpr const char* cAzuriteAccount = "devstoreaccount1";
inline constexpr const char* cAzuriteKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

class TAzuriteServer {
public:
  TAzuriteServer() = default;
  TAzuriteServer(const TAzuriteServer&) = delete;
  TAzuriteServer& operator=(const TAzuriteServer&) = delete;
  ~TAzuriteServer() { Stop(); }

  static bool Available() { return std::system("command -v azurite-blob >/dev/null 2>&1") == 0; }

  /// Starts the emulator with its debug log in the data folder; empty on
  /// success, else why not. A port that another program took between its
  /// choice and the start is given up for another one.
  std::string Start() {
    std::string error;
    for (int attempt = 0; attempt < 3; ++attempt) {
      error = StartOnce();
      if (error.empty() || error.find("ended at start") == std::string::npos)
        return error;
    }
    return error;
  }

private:
  std::string StartOnce() {
    namespace fs = std::filesystem;
    RemoveLeftovers();
    fFolder = (fs::temp_directory_path() / ("norvane-azurite-" + std::to_string(::getpid())))
                  .string();
    std::error_code ignored;
    fs::remove_all(fFolder, ignored);
    fs::create_directories(fFolder + "/data");
    fPort = FreeLoopbackPort();
    const std::string port = std::to_string(fPort);
    const std::string data = fFolder + "/data";
    const std::string debug = DebugLogPath();
    const pid_t parent = ::getpid();
    fPid = ::fork();
    if (fPid == 0) {
      // Ends with the test program, however that ends.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent)
        ::_exit(1);
      const std::string log = fFolder + "/azurite.out";
      std::freopen(log.c_str(), "w", stdout);
      std::freopen(log.c_str(), "a", stderr);
      ::execlp("azurite-blob", "azurite-blob", "--blobHost", "127.0.0.1", "--blobPort",
               port.c_str(), "--location", data.c_str(), "--debug", debug.c_str(),
               "--disableTelemetry", "--skipApiVersionCheck", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (fPid < 0)
      return "fork failed";
    // Node takes seconds to start on a busy machine: only a hang reaches this.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      if (LoopbackPortAnswers(fPort))
        return {};
      int status = 0;
      if (::waitpid(fPid, &status, WNOHANG) == fPid) {
        fPid = -1;
        return "azurite-blob ended at start: " + ReadFile(fFolder + "/azurite.out");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "azurite-blob did not answer";
  }

public:
  void Stop() {
    if (fPid > 0) {
      ::kill(fPid, SIGTERM);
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
  /// The endpoint template of the program for this emulator.
  std::string EndpointTemplate() const {
    return "http://127.0.0.1:" + std::to_string(fPort) + "/{account}";
  }
  std::string DebugLogPath() const { return fFolder + "/debug.log"; }
  std::string DebugLog() const { return ReadFile(DebugLogPath()); }

  /// Runs curl against the emulator with a Shared Key signature made by a
  /// shell script of openssl (an independent signer): pMethod on
  /// "/<container>[/<encoded blob>]" with the query pQuery ("a=b&c=d",
  /// values encoded). The response body in pBody; the HTTP status.
  int Curl(const std::string& pMethod, const std::string& pEncodedPath, const std::string& pQuery,
           std::string& pBody, const std::string& pUploadFile = {}) const {
    const std::string script = fFolder + "/sign.sh";
    WriteSigner(script);
    const std::string out = fFolder + "/curl.out";
    const std::string command = "bash '" + script + "' '" + pMethod + "' '" + pEncodedPath +
                                "' '" + pQuery + "' " + std::to_string(fPort) + " '" + out +
                                "' '" + pUploadFile + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string status;
    char buffer[64];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
      status += buffer;
    if (pipe)
      ::pclose(pipe);
    pBody = ReadFile(out);
    return std::atoi(status.c_str());
  }

  /// The blob names of a container as curl reads them (a flat listing).
  std::vector<std::string> ListNames(const std::string& pContainer) const {
    std::string body;
    Curl("GET", "/" + pContainer, "comp=list&restype=container", body);
    std::vector<std::string> names;
    size_t at = 0;
    while ((at = body.find("<Name>", at)) != std::string::npos) {
      at += 6;
      const size_t end = body.find("</Name>", at);
      std::string name = body.substr(at, end - at);
      // The XML escapes of the names used in the tests.
      for (auto [from, to] : {std::pair<std::string, std::string>{"&amp;", "&"}, {"&lt;", "<"},
                              {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}}) {
        size_t p = 0;
        while ((p = name.find(from, p)) != std::string::npos)
          name.replace(p, from.size(), to), p += to.size();
      }
      names.push_back(name);
      at = end;
    }
    return names;
  }

  static std::string ReadFile(const std::string& pPath) {
    std::ifstream file(pPath, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

private:
  /// Data folders of runs whose program is gone.
  static void RemoveLeftovers() {
    namespace fs = std::filesystem;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::temp_directory_path(), error)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("norvane-azurite-"))
        continue;
      const int pid = std::atoi(name.c_str() + 16);
      if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
        fs::remove_all(entry.path(), error);
    }
  }

  static void WriteSigner(const std::string& pPath) {
    std::ofstream script(pPath);
    // Shared Key as the service documents it, signed by openssl.
    script << R"(set -e
method=$1; path=$2; query=$3; port=$4; out=$5; upload=$6
account=devstoreaccount1
key=)" << cAzuriteKey << R"(
date=$(LC_ALL=C TZ=GMT date '+%a, %d %b %Y %H:%M:%S GMT')
length=""; extra=()
if [ -n "$upload" ]; then length=$(stat -c %s "$upload"); extra=(-T "$upload" -H "x-ms-blob-type: BlockBlob"); fi
headers="x-ms-date:$date\nx-ms-version:2021-08-06"
if [ -n "$upload" ]; then headers="x-ms-blob-type:BlockBlob\n$headers"; fi
resource="/$account/$account$path"
if [ -n "$query" ]; then
  for pair in $(echo "$query" | tr '&' '\n' | sort); do
    resource="$resource\n${pair%%=*}:${pair#*=}"
  done
fi
sts="$method\n\n\n$length\n\n\n\n\n\n\n\n\n$headers\n$resource"
hexkey=$(echo -n "$key" | base64 -d | od -An -v -tx1 | tr -d ' \n')
sig=$(printf '%b' "$sts" | openssl dgst -sha256 -mac HMAC -macopt "hexkey:$hexkey" -binary | base64 -w0)
url="http://127.0.0.1:$port/$account$path"
[ -n "$query" ] && url="$url?$query"
curl -s --path-as-is -o "$out" -w '%{http_code}' -X "$method" "${extra[@]}" \
  -H "x-ms-date: $date" -H "x-ms-version: 2021-08-06" \
  -H "Authorization: SharedKey $account:$sig" "$url"
)";
  }

  std::string fFolder;
  pid_t fPid = -1;
  int fPort = 0;
};

} // namespace norvane::test
