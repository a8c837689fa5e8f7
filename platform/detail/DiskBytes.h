// The byte-level helpers that the readers of disk images and partition
// tables share: little- and big-endian fields, and the two CRC-32 variants
// their headers are checked with (GPT: IEEE; VHDX: Castagnoli).
#pragma once

#include "platform/Guid.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace norvane::detail {

inline uint16_t LE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LE64(const uint8_t* p) {
  return LE32(p) | (static_cast<uint64_t>(LE32(p + 4)) << 32);
}
inline uint32_t BE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline uint64_t BE64(const uint8_t* p) {
  return (static_cast<uint64_t>(BE32(p)) << 32) | BE32(p + 4);
}

/// A GUID in its on-disk form (Data1 to Data3 little-endian, then Data4).
inline TGuid GuidAt(const uint8_t* p) {
  std::array<uint8_t, 8> tail{};
  std::memcpy(tail.data(), p + 8, 8);
  return TGuid(LE32(p), LE16(p + 4), LE16(p + 6), tail);
}

/// CRC-32 with the IEEE polynomial (reflected 0xEDB88320), as GPT uses it.
uint32_t Crc32(const uint8_t* pData, size_t pSize) noexcept;
/// CRC-32C with the Castagnoli polynomial (reflected 0x82F63B78), as VHDX
/// uses it.
uint32_t Crc32c(const uint8_t* pData, size_t pSize) noexcept;
/// Crc32c of a text given in pieces: pCrc is the value of the pieces so far
/// (0 before the first).
uint32_t Crc32cExtend(uint32_t pCrc, const uint8_t* pData, size_t pSize) noexcept;

/// UTF-16LE text of up to pUnits units, up to the first NUL, in UTF-8; a
/// lone surrogate becomes U+FFFD.
std::string Utf16LeText(const uint8_t* p, size_t pUnits);

} // namespace norvane::detail
