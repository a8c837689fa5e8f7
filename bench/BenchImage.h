// The NTFS images of the fill and window benchmarks: 200,000 files (the
// fill and the window's start) and 1,000,000 (the window's list figures).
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
/// A million files in 20,000 folders: 1 KiB of $MFT per entry and the
/// folders' indexes fit in 4 GiB (a sparse file).
inline constexpr const char* kMillionImageDescription =
    "volume size=4G\n"
    "bulk Bulk files=1000000 dirs=20000 fanout=100 names=long\n";

/// The repository: NORVANE_SOURCE_DIR, else the folder above this file's.
inline std::string SourceDir() {
  if (const char* dir = std::getenv("NORVANE_SOURCE_DIR"); dir && *dir)
    return dir;
  return std::filesystem::path(__FILE__).parent_path().parent_path().string();
}

/// A bulk image made once under the temporary folder as pFile from
/// pDescription (needs FUSE), unless the variable pVariable names one;
/// empty with pError.
inline std::string BulkImage(const char* pVariable, const std::string& pFile,
                             const char* pDescription, const char* pWhat, std::string& pError) {
  if (const char* given = std::getenv(pVariable); given && *given)
    return given;
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder =
      fmt::format("{}/norvane-ntfs-images-{}", tmp && *tmp ? tmp : "/tmp", ::getuid());
  const std::string image = folder + "/" + pFile + ".img";
  if (std::filesystem::exists(image))
    return image;
  std::filesystem::create_directories(folder);
  const std::string description = folder + "/" + pFile + ".txt";
  std::ofstream(description) << pDescription;
  std::fprintf(stderr, "making %s (%s; takes minutes once)\n", image.c_str(), pWhat);
  // Made under another name first: an image cut short by a stop is not
  // taken for a whole one by the next run.
  const std::string partial = image + ".part";
  const std::string command =
      fmt::format("'{}/tools/make-ntfs-image' -q -f '{}' '{}' && mv '{}' '{}'", SourceDir(),
                  description, partial, partial, image);
  const int status = std::system(command.c_str());
  if (status != 0) {
    pError = fmt::format("make-ntfs-image failed ({}; 77 = FUSE missing)",
                         WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return {};
  }
  return image;
}

/// The 200,000-file image (NORVANE_BENCH_IMAGE, else made on first use
/// under the temporary folder; needs FUSE); empty with pError.
inline std::string BenchImage(std::string& pError) {
  return BulkImage("NORVANE_BENCH_IMAGE", "bench-bulk-200000", kBulkImageDescription,
                   "200,000 files", pError);
}

/// The 1,000,000-file image of the window's million-entry figures
/// (NORVANE_BENCH_MILLION_IMAGE, else made on first use like BenchImage).
inline std::string MillionImage(std::string& pError) {
  return BulkImage("NORVANE_BENCH_MILLION_IMAGE", "bench-bulk-1000000", kMillionImageDescription,
                   "1,000,000 files", pError);
}

} // namespace norvane::bench
