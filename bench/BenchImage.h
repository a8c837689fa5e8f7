// The 200,000-file NTFS image that the fill and window benchmarks share.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace norvane::bench {

inline constexpr const char* kBulkImageDescription =
    "volume size=1G\n"
    "bulk Bulk files=200000 dirs=10000 fanout=100 names=long\n";

/// The repository: NORVANE_SOURCE_DIR, else the folder above this file's.
inline std::string SourceDir() {
  if (const char* dir = std::getenv("NORVANE_SOURCE_DIR"); dir && *dir)
    return dir;
  return std::filesystem::path(__FILE__).parent_path().parent_path().string();
}

/// The image (NORVANE_BENCH_IMAGE, else made on first use under the
/// temporary folder; needs FUSE); empty with pError.
inline std::string BenchImage(std::string& pError) {
  if (const char* given = std::getenv("NORVANE_BENCH_IMAGE"); given && *given)
    return given;
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder =
      fmt::format("{}/norvane-ntfs-images-{}", tmp && *tmp ? tmp : "/tmp", ::getuid());
  const std::string image = folder + "/bench-bulk-200000.img";
  if (std::filesystem::exists(image))
    return image;
  std::filesystem::create_directories(folder);
  const std::string description = folder + "/bench-bulk-200000.txt";
  std::ofstream(description) << kBulkImageDescription;
  std::fprintf(stderr, "making %s (200,000 files; takes a few minutes once)\n", image.c_str());
  const std::string command =
      fmt::format("'{}/tools/make-ntfs-image' -q '{}' '{}'", SourceDir(), description, image);
  const int status = std::system(command.c_str());
  if (status != 0) {
    pError = fmt::format("make-ntfs-image failed ({}; 77 = FUSE missing)",
                         WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return {};
  }
  return image;
}

} // namespace norvane::bench
