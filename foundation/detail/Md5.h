// The MD5 message digest (RFC 1321) for the hashing utilities. None of the
// program's libraries offers MD5, and the file-content column shows it, so it
// is written here from the RFC; it is not for anything that needs security.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace norvane::detail {

/// An MD5 computation fed in pieces. One object per digest; not thread-safe.
class TMd5Context {
public:
  TMd5Context() noexcept { Reset(); }

  /// Starts a new digest.
  void Reset() noexcept;
  /// Adds pSize bytes of the message.
  void Update(const void* pData, size_t pSize) noexcept;
  /// Ends the message and returns the 16 digest bytes; the context is then
  /// reset for a new digest.
  std::array<uint8_t, 16> Finish() noexcept;

private:
  void Transform(const uint8_t* pBlock) noexcept;

  std::array<uint32_t, 4> fState{};
  uint64_t fLength = 0; // Message length in bytes so far.
  std::array<uint8_t, 64> fBuffer{};
  size_t fBuffered = 0;
};

} // namespace norvane::detail
