// Real files in a private temporary folder for the stream, window and
// hashing tests, and a way to ask the system's own tools (md5sum, iconv ...)
// about the same files.
#pragma once

#include "tests/platform/FileSystemTestSupport.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>

namespace norvane::testing {

/// A folder made with mkdtemp, removed with everything in it at the end.
using TTempFolder = fstest::TTempDir;

inline void WriteBytes(const std::string& pPath, std::string_view pBytes) {
  std::ofstream out(pPath, std::ios::binary | std::ios::trunc);
  out.write(pBytes.data(), static_cast<std::streamsize>(pBytes.size()));
  if (!out)
    throw std::runtime_error("cannot write " + pPath);
}

inline std::string ReadBytes(const std::string& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// pSize bytes of reproducible noise.
inline std::string NoiseBytes(size_t pSize, unsigned pSeed = 1) {
  std::mt19937 random(pSeed);
  std::string bytes(pSize, '\0');
  for (size_t i = 0; i < pSize; i += 4) {
    const uint32_t word = static_cast<uint32_t>(random());
    for (size_t j = 0; j < 4 && i + j < pSize; ++j)
      bytes[i + j] = static_cast<char>(word >> (8 * j));
  }
  return bytes;
}

using fstest::ShellQuote;

/// Standard output of a shell command; raises when it fails.
inline std::string RunCommand(const std::string& pCommand) {
  FILE* pipe = ::popen(pCommand.c_str(), "r");
  if (!pipe)
    throw std::runtime_error("popen failed: " + pCommand);
  std::string output;
  std::array<char, 4096> chunk{};
  size_t count;
  while ((count = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
    output.append(chunk.data(), count);
  const int status = ::pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("command failed: " + pCommand);
  return output;
}

/// The first word of a md5sum / sha256sum line: the digest text.
inline std::string ToolDigest(std::string_view pTool, const std::string& pPath) {
  const std::string line = RunCommand(std::string(pTool) + " " + ShellQuote(pPath));
  return line.substr(0, line.find(' '));
}

} // namespace norvane::testing
