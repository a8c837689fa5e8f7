/*
 * Answers the thread pools' questions to Linux through sched, pthread, setpriority and raw system
 * calls. The processor count flows from the affinity mask or sysconf through the environment
 * override into a value fixed on first use. Priorities become nice values, applied to a single
 * thread by its kernel ID. Background mode keeps the earlier nice value in a thread-local
 * variable, so entering and leaving must happen on the same thread, in that order.
 */
#include "platform/Threads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace norvane {

std::string_view EnumTypeName(TThreadPriority) {
  return "TThreadPriority";
}

std::string_view EnumIdentifier(TThreadPriority pValue) {
  switch (pValue) {
  case TThreadPriority::tpIdle:
    return "tpIdle";
  case TThreadPriority::tpLowest:
    return "tpLowest";
  case TThreadPriority::tpLower:
    return "tpLower";
  case TThreadPriority::tpNormal:
    return "tpNormal";
  case TThreadPriority::tpHigher:
    return "tpHigher";
  case TThreadPriority::tpHighest:
    return "tpHighest";
  case TThreadPriority::tpTimeCritical:
    return "tpTimeCritical";
  }
  // Reached only by a value outside the enumerators, which gives an empty view.
  return {};
}

int ProcessorCountFrom(const char* pEnvironmentValue, int pSystemCount) noexcept {
  int count = pSystemCount;
  if (pEnvironmentValue) {
    std::string_view text(pEnvironmentValue);
    long long parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The whole text must be consumed, so "8x" keeps the system count. Clamping to 0..1025 before
    // the cast keeps a huge number from overflowing int: "100000" becomes 1025 here and 1024 at
    // the return. When the number exceeds long long, parsed stays unset and the sign picks the
    // limit.
    if (error == std::errc() && end == text.data() + text.size() && !text.empty())
      count = static_cast<int>(
          std::clamp<long long>(parsed, MIN_PROCESSOR_COUNT - 1, MAX_PROCESSOR_COUNT + 1));
    else if (error == std::errc::result_out_of_range && end == text.data() + text.size())
      count = text.front() == '-' ? MIN_PROCESSOR_COUNT : MAX_PROCESSOR_COUNT;
  }
  return std::clamp(count, MIN_PROCESSOR_COUNT, MAX_PROCESSOR_COUNT);
}

namespace {

int SystemProcessorCount() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first because a process pinned to 2 of 16 processors should count 2.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0)
      return count;
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(std::min<long>(online, MAX_PROCESSOR_COUNT)) : 1;
}

} // namespace

int ProcessorCount() noexcept {
  // The static is initialised once, even under concurrent first calls; later changes of the
  // variable have no effect.
  static const int count =
      ProcessorCountFrom(std::getenv("NUMBER_OF_PROCESSORS"), SystemProcessorCount());
  return count;
}

void SetCurrentThreadName(std::string_view pName) noexcept {
  std::array<char, 16> name{};
  // One byte stays zero as the terminator, which a string_view need not have; pthread_setname_np
  // refuses longer names instead of cutting them.
  size_t length = std::min(pName.size(), name.size() - 1);
  std::memcpy(name.data(), pName.data(), length);
  pthread_setname_np(pthread_self(), name.data());
}

int64_t CurrentThreadSystemId() noexcept {
  return static_cast<int64_t>(::syscall(SYS_gettid));
}

int NiceValueOf(TThreadPriority pPriority) noexcept {
  switch (pPriority) {
  case TThreadPriority::tpIdle:
    return 19;
  case TThreadPriority::tpLowest:
    return 10;
  case TThreadPriority::tpLower:
    return 5;
  case TThreadPriority::tpNormal:
    return 0;
  case TThreadPriority::tpHigher:
    return -5;
  case TThreadPriority::tpHighest:
    return -10;
  case TThreadPriority::tpTimeCritical:
    return -20;
  }
  return 0;
}

bool SetThreadPriorityOf(int64_t pThreadId, TThreadPriority pPriority) noexcept {
  if (pThreadId <= 0)
    return false;
  // On Linux the nice value is per thread when addressed by the kernel's
  // thread ID.
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(pThreadId), NiceValueOf(pPriority)) == 0;
}

namespace {

// ioprio_set has no glibc wrapper; these are the kernel's values.
constexpr int kIoprioWhoProcess = 1;
// The class sits above the low 13 bits, which hold the level: best effort at level 4 is (2 << 13)
// | 4 = 16388.
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassIdle = 3;

thread_local int tNiceBeforeBackground = 0;

} // namespace

bool SetCurrentThreadBackgroundMode(bool pBackground) noexcept {
  int64_t self = CurrentThreadSystemId();
  bool ok = true;
  if (pBackground) {
    // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure apart.
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(self));
    tNiceBeforeBackground = (nice == -1 && errno != 0) ? 0 : nice;
    ok = ::setpriority(PRIO_PROCESS, static_cast<id_t>(self), 19) == 0;
    ::syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(self),
              kIoprioClassIdle << kIoprioClassShift);
  } else {
    // Lowering the nice value again may need a privilege; then the thread
    // stays in the low priority and only its I/O class returns.
    ok = ::setpriority(PRIO_PROCESS, static_cast<id_t>(self), tNiceBeforeBackground) == 0;
    ::syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(self),
              (kIoprioClassBestEffort << kIoprioClassShift) | 4);
  }
  // Reflects setpriority alone; the I/O class is set on a best-effort basis.
  return ok;
}

uint64_t GetTickCount64() noexcept {
  using namespace std::chrono;
  // The clock's starting point is unspecified, so only differences between two calls carry
  // meaning.
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace norvane
