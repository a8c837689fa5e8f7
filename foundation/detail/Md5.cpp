// MD5 after RFC 1321, section 3 and the reference code of its appendix.
#include "foundation/detail/Md5.h"

#include <cstring>

namespace norvane::detail {

namespace {

// pBits must lie between 1 and 31, as shifting a 32-bit value by 32 is undefined; the amounts in
// cShift run from 4 to 23.
inline uint32_t RotateLeft(uint32_t pValue, unsigned pBits) noexcept {
  return (pValue << pBits) | (pValue >> (32 - pBits));
}

// Per-step shift amounts and the sine table T[i] = floor(2^32 * |sin(i + 1)|).
constexpr unsigned cShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t cSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

} // namespace

void TMd5Context::Reset() noexcept {
  fState = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  fLength = 0;
  fBuffered = 0;
}

// pBlock must have 64 readable bytes. The words are put together byte by byte, low byte first, so
// neither the host's byte order nor the alignment of pBlock matters.
void TMd5Context::Transform(const uint8_t* pBlock) noexcept {
  uint32_t words[16];
  for (int i = 0; i < 16; ++i)
    words[i] = static_cast<uint32_t>(pBlock[i * 4]) |
               (static_cast<uint32_t>(pBlock[i * 4 + 1]) << 8) |
               (static_cast<uint32_t>(pBlock[i * 4 + 2]) << 16) |
               (static_cast<uint32_t>(pBlock[i * 4 + 3]) << 24);
  uint32_t a = fState[0], b = fState[1], c = fState[2], d = fState[3];
  for (unsigned i = 0; i < 64; ++i) {
    uint32_t f;
    unsigned g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      // Picks the message word of the step: i = 16 gives 81 % 16 = 1, i = 17 gives 86 % 16 = 6.
      // Each round reads all 16 words once, in its own order.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t next = d;
    // f already holds the mix of the old b, c and d. a is overwritten last, because the new b
    // still needs its old value.
    d = c;
    c = b;
    b = b + RotateLeft(a + f + cSine[i] + words[g], cShift[i]);
    a = next;
  }
  fState[0] += a;
  fState[1] += b;
  fState[2] += c;
  fState[3] += d;
}

void TMd5Context::Update(const void* pData, size_t pSize) noexcept {
  const auto* bytes = static_cast<const uint8_t*>(pData);
  fLength += pSize;
  if (fBuffered > 0) {
    // With 60 bytes held and 10 coming in, 4 complete the block, which is hashed, and the other 6
    // end up at the start of the buffer.
    const size_t take = pSize < 64 - fBuffered ? pSize : 64 - fBuffered;
    std::memcpy(fBuffer.data() + fBuffered, bytes, take);
    fBuffered += take;
    bytes += take;
    pSize -= take;
    if (fBuffered < 64)
      return;
    Transform(fBuffer.data());
    fBuffered = 0;
  }
  for (; pSize >= 64; bytes += 64, pSize -= 64)
    Transform(bytes);
  // The buffer is empty here, so fBuffered is below 64 after every call; Finish relies on that.
  if (pSize > 0) {
    std::memcpy(fBuffer.data(), bytes, pSize);
    fBuffered = pSize;
  }
}

std::array<uint8_t, 16> TMd5Context::Finish() noexcept {
  // Padding: one 1 bit, zeros up to 56 bytes mod 64, then the bit length
  // as 64-bit little-endian.
  const uint64_t bitLength = fLength * 8;
  static constexpr uint8_t cPadding[64] = {0x80};
  // bitLength is taken before the padding, because Update also counts padding bytes in fLength. 3
  // bytes held need 53 bytes of padding, 55 need 1 and 56 need 64, so cPadding is long enough.
  const size_t padLength = fBuffered < 56 ? 56 - fBuffered : 120 - fBuffered;
  Update(cPadding, padLength);
  uint8_t lengthBytes[8];
  for (int i = 0; i < 8; ++i)
    lengthBytes[i] = static_cast<uint8_t>(bitLength >> (8 * i));
  // These 8 bytes fill the block from 56 to 64, so Update hashes it and fState is final.
  Update(lengthBytes, 8);
  std::array<uint8_t, 16> digest{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      digest[i * 4 + j] = static_cast<uint8_t>(fState[i] >> (8 * j));
  Reset();
  return digest;
}

} // namespace norvane::detail
