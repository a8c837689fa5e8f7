// Azurite, the Azure storage emulator (npm package azurite), as the real blob
// server of the Azure tests: started once per suite as a loopback server
// process with a private data folder, stopped by the suite.
// Also curl with Shared Key signing as the independent reader of the
// emulator's state.
#pragma once

#include "tests/support/LoopbackServerProcess.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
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
    fFolder = PrivateFolder("azurite").string();
    std::filesystem::create_directories(fFolder + "/data");
    const std::string data = fFolder + "/data";
    const std::string debug = DebugLogPath();
    if (fProcess.StartOnFreePort(
            [&](int pPort) {
              return std::vector<std::string>{
                  "azurite-blob", "--blobHost", "127.0.0.1", "--blobPort", std::to_string(pPort),
                  "--location", data, "--debug", debug, "--disableTelemetry",
                  "--skipApiVersionCheck"};
            },
            fFolder + "/azurite.out", fPort))
      return {};
    return fProcess.WhyNotStarted("azurite-blob", fFolder + "/azurite.out");
  }

  void Stop() {
    fProcess.Stop();
    RemovePrivateFolder(fFolder);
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
  TServerProcess fProcess{SIGTERM};
  int fPort = 0;
};

} // namespace norvane::test
