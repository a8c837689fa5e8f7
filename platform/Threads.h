// Thread facts of the operating system for the thread pools: the processor
// count (with the NUMBER_OF_PROCESSORS override), thread names for debuggers,
// thread priorities mapped to nice values, the background mode and a
// millisecond tick count. Nothing above platform/ calls pthread or sched
// interfaces directly.
#pragma once

#include <cstdint>
#include <string_view>

namespace norvane {

/// The platform's thread priorities. On Linux they map to nice values of the
/// thread (tpIdle 19 ... tpTimeCritical -20); a priority above normal needs a
/// privilege the process usually lacks and is then ignored.
enum class TThreadPriority : uint8_t {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical,
};

std::string_view EnumTypeName(TThreadPriority);
std::string_view EnumIdentifier(TThreadPriority pValue);

/// The smallest and largest processor count the pools accept; a count outside
/// (an environment override of 0 or 100000) would make pools of no thread or
/// of an absurd number of threads.
inline constexpr int MIN_PROCESSOR_COUNT = 1;
inline constexpr int MAX_PROCESSOR_COUNT = 1024;

/// The processor count from the text of NUMBER_OF_PROCESSORS (nullptr when the
/// variable is missing) and the system's own count: the variable when it is
/// a whole decimal number, else the system count; the result is clamped to
/// MIN_PROCESSOR_COUNT..MAX_PROCESSOR_COUNT. Pure, thread-safe.
int ProcessorCountFrom(const char* pEnvironmentValue, int pSystemCount) noexcept;

/// The processor count of the pools: ProcessorCountFrom over the environment
/// and the processors this process may run on, read on first use and cached
/// for the rest of the run. Thread-safe.
int ProcessorCount() noexcept;

/// Names the calling thread for debuggers and ps (the kernel keeps at most 15
/// bytes; longer names are cut). Never raises.
void SetCurrentThreadName(std::string_view pName) noexcept;

/// The kernel's ID of the calling thread (what ps -L and the priority calls
/// use). Thread-safe.
int64_t CurrentThreadSystemId() noexcept;

/// The nice value of a priority (tpNormal 0).
int NiceValueOf(TThreadPriority pPriority) noexcept;

/// Sets the priority of the thread with the kernel ID pThreadId. False when
/// the process may not (raising the priority needs CAP_SYS_NICE or an
/// RLIMIT_NICE allowance); the thread then keeps its priority. Never raises.
bool SetThreadPriorityOf(int64_t pThreadId, TThreadPriority pPriority) noexcept;

/// Enters (true) or leaves (false) the background mode for the calling
/// thread: idle CPU and I/O scheduling while in it. False when the system
/// refuses; the thread then stays as it was. Never raises.
bool SetCurrentThreadBackgroundMode(bool pBackground) noexcept;

/// Milliseconds from a steady clock (never goes backwards). Thread-safe.
uint64_t GetTickCount64() noexcept;

} // namespace norvane
