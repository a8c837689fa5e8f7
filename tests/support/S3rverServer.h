// s3rver (npm package s3rver), a local S3 server (it checks the access key
// of a Signature Version 4 request, not the signature itself), as the real
// server of the Amazon S3 tests: started once per suite as a loopback server
// process with a private data folder, stopped by the suite. Also botocore
// (tests/sources/S3Client.py) as the independent client that writes and
// reads the server's objects.
#pragma once

#include "tests/support/LoopbackServerProcess.h"
#include "tests/support/TestPaths.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace norvane::test {

/// The server's built-in account (test data only).
inline constexpr const char* cS3rverAccessKey = "S3RVER";
inline constexpr const char* cS3rverSecretKey = "S3RVER";

class TS3rverServer {
public:
  TS3rverServer() = default;
  TS3rverServer(const TS3rverServer&) = delete;
  TS3rverServer& operator=(const TS3rverServer&) = delete;
  ~TS3rverServer() { Stop(); }

  static bool Available() {
    return std::system("command -v s3rver >/dev/null 2>&1 && python3 -c 'import botocore' "
                       ">/dev/null 2>&1") == 0;
  }

  /// Empty on success, else why not. A port that another program took
  /// between its choice and the start is given up for another one.
  std::string Start() {
    fFolder = PrivateFolder("s3rver").string();
    std::filesystem::create_directories(fFolder + "/data");
    const std::string data = fFolder + "/data";
    // Its continuation tokens use a cipher that OpenSSL 3 keeps in the
    // legacy provider.
    if (fProcess.StartOnFreePort(
            [&](int pPort) {
              return std::vector<std::string>{"s3rver", "-d", data, "-a", "127.0.0.1", "-p",
                                              std::to_string(pPort), "--no-vhost-buckets"};
            },
            fFolder + "/s3rver.out", fPort, {{"NODE_OPTIONS", "--openssl-legacy-provider"}}))
      return {};
    return fProcess.WhyNotStarted("s3rver", fFolder + "/s3rver.out");
  }

  void Stop() {
    fProcess.Stop();
    RemovePrivateFolder(fFolder);
  }

  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(fPort); }
  const std::string& Folder() const { return fFolder; }

  /// Runs the botocore client; its standard output in pOutput, true when it
  /// succeeded. pInput goes to its standard input.
  bool Client(const std::vector<std::string>& pArguments, std::string& pOutput,
              const std::string& pInput = {}) const {
    const std::string in = fFolder + "/client.in";
    std::ofstream(in, std::ios::binary) << pInput;
    std::string command = "python3 '" + SourceDir() + "/tests/sources/S3Client.py' '" +
                          Endpoint() + "' " + cS3rverAccessKey + " " + cS3rverSecretKey;
    for (const std::string& argument : pArguments)
      command += " " + Quoted(argument);
    command += " < '" + in + "' 2>'" + fFolder + "/client.err'";
    FILE* pipe = ::popen(command.c_str(), "r");
    pOutput.clear();
    char buffer[4096];
    size_t count = 0;
    while (pipe && (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      pOutput.append(buffer, count);
    return pipe && ::pclose(pipe) == 0;
  }
  std::string ClientError() const { return ReadFile(fFolder + "/client.err"); }

  bool MakeBucket(const std::string& pBucket) const {
    std::string out;
    return Client({"make-bucket", pBucket}, out);
  }
  bool Put(const std::string& pBucket, const std::string& pKey, const std::string& pBody) const {
    std::string out;
    return Client({"put", pBucket, pKey}, out, pBody);
  }
  /// Every key of the bucket as botocore lists it (JSON strings decoded
  /// for the plain and UTF-8 names of the tests).
  std::vector<std::string> Keys(const std::string& pBucket) const {
    std::string out;
    Client({"list", pBucket}, out);
    std::vector<std::string> keys;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
      keys.push_back(JsonString(line));
    return keys;
  }

  static std::string Quoted(const std::string& pText) {
    std::string result = "'";
    for (char c : pText)
      result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
  }

  static std::string ReadFile(const std::string& pPath) {
    std::ifstream file(pPath, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

private:
  /// A JSON string of json.dumps (ASCII with \uXXXX escapes) as UTF-8.
  static std::string JsonString(const std::string& pJson) {
    std::string result;
    for (size_t i = 1; i + 1 < pJson.size(); ++i) {
      if (pJson[i] != '\\') {
        result += pJson[i];
        continue;
      }
      const char c = pJson[++i];
      if (c != 'u') {
        result += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        continue;
      }
      unsigned code = std::stoul(pJson.substr(i + 1, 4), nullptr, 16);
      i += 4;
      if (code >= 0xD800 && code < 0xDC00 && pJson.compare(i + 1, 2, "\\u") == 0) {
        const unsigned low = std::stoul(pJson.substr(i + 3, 4), nullptr, 16);
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      }
      if (code < 0x80) {
        result += static_cast<char>(code);
      } else if (code < 0x800) {
        result += static_cast<char>(0xC0 | (code >> 6));
        result += static_cast<char>(0x80 | (code & 0x3F));
      } else if (code < 0x10000) {
        result += static_cast<char>(0xE0 | (code >> 12));
        result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        result += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        result += static_cast<char>(0xF0 | (code >> 18));
        result += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        result += static_cast<char>(0x80 | (code & 0x3F));
      }
    }
    return result;
  }

  std::string fFolder;
  TServerProcess fProcess{SIGTERM};
  int fPort = 0;
};

} // namespace norvane::test
