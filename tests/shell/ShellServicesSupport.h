// Helpers of the shell service tests: a scratch folder, files, running the
// desktop's own tools (gio, identify, du, md5sum) and a small PNG encoder
// that stands in for the image library of the Qt folders.
#pragma once

#include "platform/Process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace norvane::testing_support {

/// A folder below /tmp removed at the end of the test.
class TScratchFolder {
public:
  TScratchFolder() {
    char folder[] = "/tmp/norvane-shellsvc-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    fPath = folder;
  }
  ~TScratchFolder() {
    std::error_code error;
    // A test may have taken the read permission of a folder away.
    for (auto it = std::filesystem::recursive_directory_iterator(
             fPath, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
      if (it->is_directory(error) && !it->is_symlink(error))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(fPath, error);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  const std::string& Path() const { return fPath; }
  std::string operator/(std::string_view pName) const { return fPath + "/" + std::string(pName); }

private:
  std::string fPath;
};

inline void WriteFile(const std::string& pPath, std::string_view pData) {
  std::filesystem::create_directories(std::filesystem::path(pPath).parent_path());
  std::ofstream out(pPath, std::ios::binary | std::ios::trunc);
  out.write(pData.data(), static_cast<std::streamsize>(pData.size()));
  ASSERT_TRUE(out.good()) << pPath;
}

inline std::string ReadFile(const std::string& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Whether the program is installed (scripts/install-deps puts it there).
inline bool HaveProgram(std::string_view pName) {
  return !FindProgram(pName).empty();
}

/// Runs a tool with an environment of its own (nothing inherited but PATH
/// and what pEnvironment sets) and returns its output; the exit code goes
/// to pExitCode when given, else a failure is a test failure.
inline std::string RunTool(std::vector<std::string> pArguments,
                           const std::vector<std::string>& pEnvironment = {},
                           uint32_t* pExitCode = nullptr) {
  std::vector<std::string> argv{"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "LC_ALL=C"};
  argv.insert(argv.end(), pEnvironment.begin(), pEnvironment.end());
  argv.insert(argv.end(), pArguments.begin(), pArguments.end());
  TSpawnRequest request;
  request.Arguments = argv;
  const TRunResult result = RunProcess(request, {}, 120000);
  if (pExitCode != nullptr)
    *pExitCode = result.ExitCode;
  else
    EXPECT_EQ(result.ExitCode, 0u) << pArguments.front() << ": " << result.Error;
  return result.Output;
}

/// A PNG of pWidth x pHeight pixels of one colour (8-bit RGB), compressed
/// with zlib: what an image library would produce for a thumbnail.
inline std::string MakeSolidPng(uint32_t pWidth, uint32_t pHeight, uint8_t pRed = 200,
                                uint8_t pGreen = 40, uint8_t pBlue = 40) {
  auto be32 = [](std::string& pOut, uint32_t pValue) {
    for (int shift = 24; shift >= 0; shift -= 8)
      pOut.push_back(static_cast<char>(pValue >> shift));
  };
  auto chunk = [&](std::string& pOut, std::string_view pType, const std::string& pData) {
    be32(pOut, static_cast<uint32_t>(pData.size()));
    std::string typeAndData = std::string(pType) + pData;
    pOut += typeAndData;
    be32(pOut, static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()),
                                             static_cast<uInt>(typeAndData.size()))));
  };
  std::string ihdr;
  be32(ihdr, pWidth);
  be32(ihdr, pHeight);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string raw;
  for (uint32_t y = 0; y < pHeight; ++y) {
    raw.push_back('\0');
    for (uint32_t x = 0; x < pWidth; ++x) {
      raw.push_back(static_cast<char>(pRed));
      raw.push_back(static_cast<char>(pGreen));
      raw.push_back(static_cast<char>(pBlue));
    }
  }
  uLongf size = ::compressBound(static_cast<uLong>(raw.size()));
  std::string compressed(size, '\0');
  ::compress(reinterpret_cast<Bytef*>(compressed.data()), &size,
             reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  compressed.resize(size);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", compressed);
  chunk(png, "IEND", {});
  return png;
}

} // namespace norvane::testing_support
