// Records per second of the $MFT reader over an NTFS image in the page cache,
// with io_uring and with pread threads, against a plain loop of 256 KB
// preads into a page-aligned buffer over the same $MFT extents (the
// reading alone, nothing parsed).
// The image (100,000 files by default, NORVANE_BENCH_NTFS_FILES) is made
// once with tools/make-ntfs-image (needs FUSE) and kept in the temporary
// folder for later runs; NORVANE_BENCH_NTFS_IMAGE names an image to use
// instead (a device works too).
#include "ntfs/MftReader.h"
#include "platform/NtfsVolume.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

std::string MakeImage() {
  if (const char* given = std::getenv("NORVANE_BENCH_NTFS_IMAGE"))
    return given;
  const char* filesText = std::getenv("NORVANE_BENCH_NTFS_FILES");
  const int files = filesText ? std::atoi(filesText) : 100000;
  const std::string image =
      (std::filesystem::temp_directory_path() / fmt::format("norvane-bench-ntfsread-{}.img", files)).string();
  if (std::filesystem::exists(image))
    return image;
  const char* sourceDir = std::getenv("NORVANE_SOURCE_DIR");
  const std::string source =
      sourceDir ? std::string(sourceDir) : std::filesystem::path(__FILE__).parent_path().parent_path().string();
  const std::string description = image + ".txt";
  // Files spread over folders of 100; about 1.5 KB of volume per file.
  const int64_t megabytes = 64 + int64_t{files} * 3 / 1000;
  const std::string text = fmt::format("volume size={}M\nbulk data files={} dirs={} names=long\n", megabytes,
                                       files, files / 100 + 1);
  if (std::FILE* out = std::fopen(description.c_str(), "w")) {
    std::fputs(text.c_str(), out);
    std::fclose(out);
  }
  const std::string command =
      fmt::format("python3 {}/tools/make-ntfs-image -q -f '{}' '{}'", source, description, image);
  const int status = std::system(command.c_str());
  std::filesystem::remove(description);
  if (status != 0)
    throw std::runtime_error("make-ntfs-image failed (exit " + std::to_string(status) + "): " + command);
  return image;
}

const std::string& Image() {
  static const std::string image = MakeImage();
  return image;
}

void ReadMft(benchmark::State& pState, TOverlappedReaderKind pKind) {
  const std::string& image = Image();
  TLastError error;
  auto volume = TNtfsVolume::Open(image, error);
  TNtfsVolumeData data;
  if (!volume || volume->GetNtfsVolumeData(data) != ERROR_SUCCESS) {
    pState.SkipWithError("not an NTFS image");
    return;
  }
  int64_t records = 0;
  int64_t handedOut = 0;
  std::string kind;
  for (auto _ : pState) {
    TReadFileMftEnumerator reader(image, nullptr, pKind);
    int64_t names = 0;
    while (reader.Next())
      names += reader.GetNumberOfHardlinks();
    benchmark::DoNotOptimize(names);
    records += reader.GetTotalMftBytesProcessed() / data.BytesPerFileRecordSegment;
    handedOut += reader.GetRecordsHandedOut();
    kind = reader.GetReaderKindName();
  }
  pState.counters["records/s"] = benchmark::Counter(static_cast<double>(handedOut), benchmark::Counter::kIsRate);
  pState.counters["slots/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  pState.SetLabel(kind);
}

void BM_MftReadIoUring(benchmark::State& pState) { ReadMft(pState, TOverlappedReaderKind::orkIoUring); }
void BM_MftReadPreadThreads(benchmark::State& pState) { ReadMft(pState, TOverlappedReaderKind::orkReadThreads); }

// The reads alone: 256 KB preads over the $MFT extents up to its valid length.
void BM_MftPlainPread(benchmark::State& pState) {
  const std::string& image = Image();
  TLastError error;
  auto volume = TNtfsVolume::Open(image, error);
  TNtfsVolumeData data;
  if (!volume || volume->GetNtfsVolumeData(data) != ERROR_SUCCESS) {
    pState.SkipWithError("not an NTFS image");
    return;
  }
  const std::vector<TNtfsExtent> extents = volume->GetMftExtents();
  // The reader's own kind of buffer: page-aligned, as the reader's are.
  TOverlappedBufferListItem buffer;
  int64_t bytes = 0;
  for (auto _ : pState) {
    int64_t left = data.MftValidDataLength;
    for (const TNtfsExtent& e : extents) {
      int64_t offset = e.Lcn * data.BytesPerCluster;
      int64_t length = std::min(left, e.Length * data.BytesPerCluster);
      left -= length;
      while (length > 0) {
        const ssize_t n = ::pread(volume->Descriptor(), buffer.GetBuffer(),
                                  static_cast<size_t>(std::min<int64_t>(length, cMftReadBufferSize)), offset);
        if (n <= 0)
          break;
        offset += n;
        length -= n;
        bytes += n;
      }
    }
  }
  pState.counters["slots/s"] = benchmark::Counter(static_cast<double>(bytes / data.BytesPerFileRecordSegment),
                                                  benchmark::Counter::kIsRate);
  pState.SetBytesProcessed(bytes);
}

BENCHMARK(BM_MftReadIoUring)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MftReadPreadThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MftPlainPread)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace norvane

BENCHMARK_MAIN();
