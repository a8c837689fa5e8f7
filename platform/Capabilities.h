// Capabilities in place of the privileges of an access token: which of them a
// thread holds, and raising or lowering them in its effective set (libcap).
//
// On Linux capabilities belong to a thread, not to the process: a change made
// here affects the calling thread and the threads it starts afterwards. A
// capability can only be raised when it is in the thread's permitted set
// (root holds them all; a program may get some through file capabilities).
#pragma once

#include <cstdint>
#include <string_view>

namespace norvane {

/// The capabilities that stand for the program's privileges.
enum class TCapability : uint8_t {
  capDacReadSearch, // read any file, list any folder
  capDacOverride,   // write any file
  capChown,         // change the owner and group of any file
  capFowner,        // change mode bits, ACLs and times of files one does not own
  capSysPtrace,     // inspect other users' processes
  capSysBoot,       // shut down or restart
  capSetuid,        // act as another user (file-system identity)
  capSetgid         // act with other groups
};
inline std::string_view EnumTypeName(TCapability) {
  return "TCapability";
}
/// "capChown" for capChown; empty outside the enumeration.
std::string_view EnumIdentifier(TCapability pCapability);

/// The system's name of a capability ("cap_chown"); empty outside the enumeration.
std::string_view CapabilitySystemName(TCapability pCapability);

/// Raises the capability in the calling thread's effective set. ERROR_SUCCESS
/// when it is effective afterwards; ERROR_NOT_ALL_ASSIGNED when the thread does
/// not hold it in its permitted set (nothing changes); the errno's code when
/// the capability state cannot be read or written. A value outside the
/// enumeration gives ERROR_INVALID_PARAMETER. Thread-safe (acts on the caller).
uint32_t EnableCapability(TCapability pCapability) noexcept;

/// Lowers the capability in the calling thread's effective set (it stays
/// permitted, so it can be raised again). ERROR_SUCCESS, or the errno's code.
uint32_t DisableCapability(TCapability pCapability) noexcept;

/// Reads whether the calling thread holds the capability in its permitted and
/// effective sets. ERROR_SUCCESS, or the errno's code with both false.
uint32_t QueryCapability(TCapability pCapability, bool& pPermitted, bool& pEffective) noexcept;

/// Drops the capability from every set of the calling thread (permitted
/// included, so it cannot be raised again) and from its bounding set where the
/// thread may change that. For a process that gives up what it does not need,
/// and for tests that show what happens without it. ERROR_SUCCESS, or the
/// errno's code.
uint32_t DropCapability(TCapability pCapability) noexcept;

/// The calling thread's whole capability state, taken when constructed and
/// put back by Restore (and the destructor). Used around a change of the
/// file-system identity, which lowers file capabilities on its own.
/// Not thread-safe: construct, restore and destroy on one thread.
class TThreadCapabilityState {
public:
  TThreadCapabilityState() noexcept;
  ~TThreadCapabilityState();
  TThreadCapabilityState(const TThreadCapabilityState&) = delete;
  TThreadCapabilityState& operator=(const TThreadCapabilityState&) = delete;

  /// False when the state could not be read (Restore then does nothing).
  bool Saved() const noexcept { return fState != nullptr; }
  /// Puts the saved state back on the calling thread. ERROR_SUCCESS, or the
  /// errno's code; a second call does nothing.
  uint32_t Restore() noexcept;

private:
  void* fState = nullptr; // a cap_t; released once restored
};

} // namespace norvane
