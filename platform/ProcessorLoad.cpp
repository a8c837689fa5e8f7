/*
 * Turns the kernel's running totals of processor time into a percentage by comparing two samples.
 * SystemProcessorLoad is the path through it: under gSampleLock it reads a new sample when the
 * cached one is too old, compares it with the stored one and keeps the new times and the result
 * for later callers. The parser and the comparison touch no shared state and work on plain values.
 */
#include "platform/ProcessorLoad.h"

#include "platform/Threads.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

namespace norvane {

std::optional<TProcessorTimes> ParseProcessorTimes(std::string_view pProcStat) noexcept {
  // The first line reads "cpu  user nice system idle iowait irq softirq steal
  // guest guest_nice"; guest times are already inside user and nice.
  size_t pos = 0;
  while (pos < pProcStat.size()) {
    size_t end = pProcStat.find('\n', pos);
    std::string_view line = pProcStat.substr(pos, end == std::string_view::npos ? end : end - pos);
    pos = end == std::string_view::npos ? pProcStat.size() : end + 1;
    // The blank after "cpu" tells the sum of all processors from the lines "cpu0", "cpu1" and so
    // on.
    if (line.size() < 4 || line.substr(0, 4) != "cpu ")
      continue;
    uint64_t fields[8] = {};
    int count = 0;
    const char* cursor = line.data() + 4;
    const char* last = line.data() + line.size();
    while (count < 8) {
      while (cursor < last && *cursor == ' ')
        ++cursor;
      if (cursor >= last)
        break;
      auto [next, error] = std::from_chars(cursor, last, fields[count]);
      if (error != std::errc())
        return std::nullopt;
      cursor = next;
      ++count;
    }
    // The first four fields are required; an absent fifth one stays 0 and adds nothing to Idle.
    if (count < 4)
      return std::nullopt;
    TProcessorTimes times;
    times.Idle = fields[3] + fields[4];
    for (int i = 0; i < count; ++i)
      times.Total += fields[i];
    return times;
  }
  return std::nullopt;
}

std::optional<TProcessorTimes> ReadProcessorTimes() noexcept {
  std::FILE* file = std::fopen("/proc/stat", "re");
  if (!file)
    return std::nullopt;
  char buffer[512];
  size_t read = std::fread(buffer, 1, sizeof(buffer), file);
  std::fclose(file);
  return ParseProcessorTimes(std::string_view(buffer, read));
}

int ProcessorLoadBetween(const TProcessorTimes& pBefore, const TProcessorTimes& pAfter) noexcept {
  if (pAfter.Total <= pBefore.Total)
    return 100;
  double total = static_cast<double>(pAfter.Total - pBefore.Total);
  // With Total up by 200 and Idle up by 150 the usage is (1 - 0.75) * 100 = 25. An Idle that went
  // down counts as no idle time.
  double idle = pAfter.Idle >= pBefore.Idle ? static_cast<double>(pAfter.Idle - pBefore.Idle) : 0;
  double usage = (1.0 - idle / total) * 100.0;
  long rounded = std::lround(usage);
  return static_cast<int>(rounded < 0 ? 0 : (rounded > 100 ? 100 : rounded));
}

namespace {

constexpr uint64_t kSampleIntervalMs = 200;

std::mutex gSampleLock;
TProcessorTimes gLastTimes;   // Guarded by gSampleLock.
uint64_t gLastSampleTick = 0; // Guarded by gSampleLock.
bool gHasSample = false;      // Guarded by gSampleLock.
int gLastLoad = 0;            // Guarded by gSampleLock.

} // namespace

int SystemProcessorLoad() noexcept {
  std::lock_guard lock(gSampleLock);
  uint64_t now = GetTickCount64();
  if (gHasSample && now - gLastSampleTick <= kSampleIntervalMs)
    return gLastLoad;
  if (std::optional<TProcessorTimes> times = ReadProcessorTimes()) {
    gLastLoad = ProcessorLoadBetween(gLastTimes, *times);
    gLastTimes = *times;
  }
  // The tick moves on after a failed read too, so an unreadable file is tried again only once the
  // interval has passed.
  gLastSampleTick = now;
  gHasSample = true;
  return gLastLoad;
}

} // namespace norvane
