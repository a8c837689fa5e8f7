// Records per second of the $MFT reader over an NTFS image in the page cache,
// with io_uring and with pread threads, against a plain loop of 256 KB
// preads into a page-aligned buffer over the same $MFT extents (the
// reading alone, nothing parsed), and against the same bytes taken from a
// mapping of the image instead, each record copied out of it once (the
// fix-up writes into the record, so a parser would need its own copy; a
// mapped page written to would be copied by the kernel instead). The plain
// reads also run split over threads, as the fill's parsers split the $MFT,
// since what the mapping saves on one thread its page faults may lose on
// several. Over threads the rates (bytes and slots per second, summed over
// the threads) are the figures to compare: the time column is a pass's time
// divided by the threads.
// The image (100,000 files by default, NORVANE_BENCH_NTFS_FILES) is made
// once with tools/make-ntfs-image (needs FUSE) and kept in the temporary
// folder for later runs; NORVANE_BENCH_NTFS_IMAGE names an image to use
// instead (a device works too).
// `bench_NtfsRead --read-mft-once IMAGE THREADS` reads the $MFT records of
// IMAGE that a fill reads (up to the last in use) once with the plain preads,
// split over THREADS threads, and prints "bytes milliseconds": what
// scripts/measure-fill sets beside the fill's time.
#include "ntfs/MftReader.h"
#include "platform/NtfsVolume.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <thread>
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

// The reader as a fill's parser runs it: the copies out of the page cache
// made on the parsing thread, a ring of Arg() buffers.
void BM_MftParserReads(benchmark::State& pState) {
  const std::string& image = Image();
  int64_t handedOut = 0;
  for (auto _ : pState) {
    TReadFileMftEnumerator reader(image, nullptr, TOverlappedReaderKind::orkIoUringOnCaller);
    reader.SetRingSize(static_cast<size_t>(pState.range(0)));
    int64_t names = 0;
    while (reader.Next())
      names += reader.GetNumberOfHardlinks();
    benchmark::DoNotOptimize(names);
    handedOut += reader.GetRecordsHandedOut();
  }
  pState.counters["ns/record"] = benchmark::Counter(
      static_cast<double>(handedOut), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_MftReadPreadThreads(benchmark::State& pState) { ReadMft(pState, TOverlappedReaderKind::orkReadThreads); }

// The $MFT's bytes up to its valid length as pieces of the volume, and the
// share of them that thread pThread of pThreads reads: whole records, in
// $MFT order.
struct TMftPiece {
  int64_t Offset = 0;
  int64_t Length = 0;
};

std::vector<TMftPiece> MftShare(const std::vector<TNtfsExtent>& pExtents, const TNtfsVolumeData& pData,
                                int pThread, int pThreads, int64_t pRecords = -1) {
  const int64_t recordSize = pData.BytesPerFileRecordSegment;
  const int64_t records = pRecords >= 0 ? pRecords : pData.MftValidDataLength / recordSize;
  const int64_t first = records * pThread / pThreads * recordSize;
  const int64_t end = records * (pThread + 1) / pThreads * recordSize;
  std::vector<TMftPiece> pieces;
  int64_t at = 0; // position in the $MFT of the extent's start
  for (const TNtfsExtent& e : pExtents) {
    const int64_t length = e.Length * pData.BytesPerCluster;
    const int64_t from = std::max(first, at);
    const int64_t to = std::min(end, at + length);
    if (from < to)
      pieces.push_back({e.Lcn * pData.BytesPerCluster + (from - at), to - from});
    at += length;
  }
  return pieces;
}

struct TMftImage {
  std::shared_ptr<TNtfsVolume> Volume;
  TNtfsVolumeData Data;
  std::vector<TNtfsExtent> Extents;
};

bool OpenMftImage(benchmark::State& pState, TMftImage& pImage) {
  TLastError error;
  pImage.Volume = TNtfsVolume::Open(Image(), error);
  if (!pImage.Volume || pImage.Volume->GetNtfsVolumeData(pImage.Data) != ERROR_SUCCESS) {
    pState.SkipWithError("not an NTFS image");
    return false;
  }
  pImage.Extents = pImage.Volume->GetMftExtents();
  return true;
}

/// Reads pPieces of pVolume with plain preads of the reader's buffer size
/// into pBuffer; the bytes read (short where a read fails or the file ends).
int64_t ReadPieces(const TNtfsVolume& pVolume, const std::vector<TMftPiece>& pPieces,
                   TOverlappedBufferListItem& pBuffer) {
  int64_t bytes = 0;
  const int64_t window = pVolume.Window().Offset;
  for (const TMftPiece& piece : pPieces) {
    int64_t offset = piece.Offset;
    int64_t length = piece.Length;
    while (length > 0) {
      const ssize_t n = ::pread(pVolume.Descriptor(), pBuffer.GetBuffer(),
                                static_cast<size_t>(std::min<int64_t>(length, cMftReadBufferSize)),
                                window + offset);
      if (n <= 0)
        return bytes;
      offset += n;
      length -= n;
      bytes += n;
    }
  }
  return bytes;
}

// The reads alone: 256 KB preads over the $MFT extents up to its valid
// length, each thread over its share.
void BM_MftPlainPread(benchmark::State& pState) {
  TMftImage image;
  if (!OpenMftImage(pState, image))
    return;
  const std::vector<TMftPiece> pieces =
      MftShare(image.Extents, image.Data, pState.thread_index(), pState.threads());
  // The reader's own kind of buffer: page-aligned, as the reader's are.
  TOverlappedBufferListItem buffer;
  int64_t bytes = 0;
  for (auto _ : pState)
    bytes += ReadPieces(*image.Volume, pieces, buffer);
  pState.counters["slots/s"] = benchmark::Counter(static_cast<double>(bytes / image.Data.BytesPerFileRecordSegment),
                                                  benchmark::Counter::kIsRate);
  pState.SetBytesProcessed(bytes);
}

// The same bytes from a read-only mapping of each thread's share, made and
// dropped on every run as a fill would: each record is copied once into a
// record-sized buffer, where a parser would apply its fix-up.
void BM_MftPlainMapped(benchmark::State& pState) {
  TMftImage image;
  if (!OpenMftImage(pState, image))
    return;
  const std::vector<TMftPiece> pieces =
      MftShare(image.Extents, image.Data, pState.thread_index(), pState.threads());
  const auto recordSize = static_cast<size_t>(image.Data.BytesPerFileRecordSegment);
  const auto page = static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
  std::vector<uint8_t> record(recordSize);
  int64_t bytes = 0;
  uint64_t seen = 0;
  for (auto _ : pState) {
    for (const TMftPiece& piece : pieces) {
      const int64_t start = piece.Offset / page * page;
      const auto length = static_cast<size_t>(piece.Offset + piece.Length - start);
      void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, image.Volume->Descriptor(), start);
      if (mapped == MAP_FAILED) {
        pState.SkipWithError("mmap failed");
        return;
      }
      const auto* bytesAt = static_cast<const uint8_t*>(mapped) + (piece.Offset - start);
      for (int64_t at = 0; at + static_cast<int64_t>(recordSize) <= piece.Length;
           at += static_cast<int64_t>(recordSize)) {
        std::memcpy(record.data(), bytesAt + at, recordSize);
        seen += record[0];
      }
      ::munmap(mapped, length);
      bytes += piece.Length;
    }
  }
  benchmark::DoNotOptimize(seen);
  pState.counters["slots/s"] = benchmark::Counter(static_cast<double>(bytes / image.Data.BytesPerFileRecordSegment),
                                                  benchmark::Counter::kIsRate);
  pState.SetBytesProcessed(bytes);
}

// The parse alone, without the kernel: the records a fill reads (up to the
// last in use) are read into memory once; each pass copies them a read
// buffer at a time into one of the reader's buffers, as a read would, and
// parses every record of it as the reader does (fix-up, attribute walk,
// names). BM_MftCopyOnly is the same pass without the parse: the difference
// is what the parse costs a record, steadier than the fill's own times on
// a busy machine.
class TParseOnlyEnumerator final : public TBaseMftEnumerator {
public:
  TParseOnlyEnumerator() : TBaseMftEnumerator("vdisk:bench") {}
  bool Next() override { return false; }
  bool Parse(uint8_t* pRecord, uint32_t pSize, int64_t pNumber) {
    return ProcessRecord(pRecord, pSize, pNumber);
  }
};

void ParseFromMemory(benchmark::State& pState, bool pParse) {
  TMftImage image;
  if (!OpenMftImage(pState, image))
    return;
  int64_t last = -1;
  const auto recordSize = static_cast<uint32_t>(image.Data.BytesPerFileRecordSegment);
  if (image.Volume->FindRecordInUse(image.Data.MftValidDataLength / recordSize - 1, last) != ERROR_SUCCESS) {
    pState.SkipWithError("no record in use");
    return;
  }
  const std::vector<TMftPiece> pieces = MftShare(image.Extents, image.Data, 0, 1, last + 1);
  std::vector<uint8_t> mft;
  for (const TMftPiece& piece : pieces) {
    const size_t at = mft.size();
    mft.resize(at + static_cast<size_t>(piece.Length));
    if (image.Volume->ReadAt(piece.Offset, mft.data() + at, static_cast<size_t>(piece.Length)) != ERROR_SUCCESS) {
      pState.SkipWithError("the $MFT cannot be read");
      return;
    }
  }
  TOverlappedBufferListItem buffer;
  TParseOnlyEnumerator parser;
  int64_t records = 0;
  int64_t names = 0;
  for (auto _ : pState) {
    int64_t number = 0;
    for (size_t at = 0; at < mft.size(); at += cMftReadBufferSize) {
      const size_t length = std::min<size_t>(cMftReadBufferSize, mft.size() - at);
      std::memcpy(buffer.GetBuffer(), mft.data() + at, length);
      for (size_t offset = 0; offset + recordSize <= length; offset += recordSize, ++number)
        if (pParse && parser.Parse(buffer.GetBuffer() + offset, recordSize, number))
          names += parser.GetNumberOfHardlinks();
    }
    benchmark::DoNotOptimize(buffer.GetBuffer()[0]);
    records += number;
  }
  benchmark::DoNotOptimize(names);
  pState.counters["ns/record"] = benchmark::Counter(
      static_cast<double>(records), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MftParse(benchmark::State& pState) { ParseFromMemory(pState, true); }
void BM_MftCopyOnly(benchmark::State& pState) { ParseFromMemory(pState, false); }

BENCHMARK(BM_MftReadIoUring)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MftReadPreadThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MftParserReads)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(1)->Arg(2);
BENCHMARK(BM_MftPlainPread)->Unit(benchmark::kMillisecond)->UseRealTime()->ThreadRange(1, 4);
BENCHMARK(BM_MftPlainMapped)->Unit(benchmark::kMillisecond)->UseRealTime()->ThreadRange(1, 4);
BENCHMARK(BM_MftParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MftCopyOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

/// One pass of the plain preads over the records a fill reads (up to the
/// last in use by the $MFT's bitmap), split over pThreads threads; prints
/// "bytes milliseconds". 1 with a message when the image cannot be read.
int ReadMftOnce(const std::string& pImage, int pThreads) {
  TLastError error;
  auto volume = TNtfsVolume::Open(pImage, error);
  TNtfsVolumeData data;
  int64_t last = -1;
  if (!volume || volume->GetNtfsVolumeData(data) != ERROR_SUCCESS ||
      volume->FindRecordInUse(data.MftValidDataLength / data.BytesPerFileRecordSegment - 1, last) !=
          ERROR_SUCCESS) {
    std::fprintf(stderr, "bench_NtfsRead: %s: not a readable NTFS volume\n", pImage.c_str());
    return 1;
  }
  const std::vector<TNtfsExtent> extents = volume->GetMftExtents();
  const int threads = std::clamp(pThreads, 1, 64);
  std::vector<std::vector<TMftPiece>> shares;
  int64_t expected = 0;
  for (int i = 0; i < threads; ++i) {
    shares.push_back(MftShare(extents, data, i, threads, last + 1));
    for (const TMftPiece& piece : shares.back())
      expected += piece.Length;
  }
  // The buffers are made before the clock starts, as the fill's readers
  // make theirs before they read.
  std::vector<std::unique_ptr<TOverlappedBufferListItem>> buffers;
  for (int i = 0; i < threads; ++i)
    buffers.push_back(std::make_unique<TOverlappedBufferListItem>());
  std::vector<int64_t> read(static_cast<size_t>(threads), 0);
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i)
    workers.emplace_back([&, i] {
      const auto at = static_cast<size_t>(i);
      read[at] = ReadPieces(*volume, shares[at], *buffers[at]);
    });
  for (std::thread& worker : workers)
    worker.join();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  int64_t bytes = 0;
  for (const int64_t n : read)
    bytes += n;
  if (bytes != expected) {
    std::fprintf(stderr, "bench_NtfsRead: %s: read %lld of the $MFT's %lld bytes\n", pImage.c_str(),
                 static_cast<long long>(bytes), static_cast<long long>(expected));
    return 1;
  }
  std::printf("%lld %.3f\n", static_cast<long long>(bytes), ms);
  return 0;
}

} // namespace
} // namespace norvane

int main(int pArgc, char** pArgv) {
  if (pArgc == 4 && std::strcmp(pArgv[1], "--read-mft-once") == 0)
    return norvane::ReadMftOnce(pArgv[2], std::atoi(pArgv[3]));
  benchmark::Initialize(&pArgc, pArgv);
  if (benchmark::ReportUnrecognizedArguments(pArgc, pArgv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
