// lookup3's hashlittle, byte by byte (see Lookup3.h).
#include "model/metadata/detail/Lookup3.h"

namespace norvane::detail {

namespace {

// Rotates left; pBits must lie in 1 to 31, since 0 would shift right by 32, which is undefined for
// a 32-bit value. Rot(0x80000001, 4) gives 0x00000018.
constexpr uint32_t Rot(uint32_t pValue, int pBits) {
  return (pValue << pBits) | (pValue >> (32 - pBits));
}

void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c;
  a ^= Rot(c, 4);
  c += b;
  b -= a;
  b ^= Rot(a, 6);
  a += c;
  c -= b;
  c ^= Rot(b, 8);
  b += a;
  a -= c;
  a ^= Rot(c, 16);
  c += b;
  b -= a;
  b ^= Rot(a, 19);
  a += c;
  c -= b;
  c ^= Rot(b, 4);
  b += a;
}

void Final(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b;
  c -= Rot(b, 14);
  a ^= c;
  a -= Rot(c, 11);
  b ^= a;
  b -= Rot(a, 25);
  c ^= b;
  c -= Rot(b, 16);
  a ^= c;
  a -= Rot(c, 4);
  b ^= a;
  b -= Rot(a, 14);
  c ^= b;
  c -= Rot(b, 24);
}

// Up to four bytes as a little-endian word.
uint32_t Word(const uint8_t* pBytes, size_t pCount) {
  // Bytes 0x01, 0x02 with pCount 2 give 0x0201, the upper half staying 0; pCount must not exceed
  // 4.
  uint32_t result = 0;
  for (size_t i = 0; i < pCount; ++i)
    result |= static_cast<uint32_t>(pBytes[i]) << (8 * i);
  return result;
}

} // namespace

uint32_t HashLittle(const void* pKey, size_t pLength, uint32_t pInitial) noexcept {
  const auto* key = static_cast<const uint8_t*>(pKey);
  uint32_t a = 0xDEADBEEFu + static_cast<uint32_t>(pLength) + pInitial;
  uint32_t b = a;
  uint32_t c = a;
  // With > rather than >= the last 1 to 12 bytes stay for Final: a 12-byte key skips Mix, a
  // 24-byte key runs it once.
  while (pLength > 12) {
    a += Word(key, 4);
    b += Word(key + 4, 4);
    c += Word(key + 8, 4);
    Mix(a, b, c);
    pLength -= 12;
    key += 12;
  }
  // True only for an empty key, which returns 0xDEADBEEF plus pInitial without any mixing.
  if (pLength == 0)
    return c;
  a += Word(key, pLength < 4 ? pLength : 4);
  if (pLength > 4)
    b += Word(key + 4, pLength < 8 ? pLength - 4 : 4);
  if (pLength > 8)
    c += Word(key + 8, pLength - 8);
  Final(a, b, c);
  return c;
}

} // namespace norvane::detail
