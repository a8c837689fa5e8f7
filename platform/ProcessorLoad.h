// The system-wide processor load in percent, read from the kernel's
// /proc/stat, for the worker pools' load ceiling. Samples are cached so that
// many pools asking at once read the file at most every 200 ms.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace norvane {

/// Cumulative processor times of the whole system in clock ticks: the idle
/// part (idle and waiting for I/O) and the total of all kinds.
struct TProcessorTimes {
  uint64_t Idle = 0;
  uint64_t Total = 0;
};

/// The times of the "cpu" line (all processors) of a /proc/stat text;
/// nullopt when the text has no such line or it is not readable. Pure.
std::optional<TProcessorTimes> ParseProcessorTimes(std::string_view pProcStat) noexcept;

/// The times read now from /proc/stat; nullopt when it cannot be read.
std::optional<TProcessorTimes> ReadProcessorTimes() noexcept;

/// The load between two samples in percent, rounded, 0..100: 100 when no
/// time has passed between them (the safe answer for a ceiling). Pure.
int ProcessorLoadBetween(const TProcessorTimes& pBefore, const TProcessorTimes& pAfter) noexcept;

/// The system-wide processor load in percent (0..100). A new sample is taken
/// when the last is older than 200 ms; the first call compares with zero and
/// so gives the average since the system started. When /proc/stat cannot be
/// read the last known value is kept (0 when there is none). Thread-safe.
int SystemProcessorLoad() noexcept;

} // namespace norvane
