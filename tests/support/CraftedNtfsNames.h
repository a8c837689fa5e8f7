// Crafted NTFS volumes for the tests of names no native folder can hold
// ("/", NUL, "", ".", ".."): ntfs-3g refuses to write them, so a kept test
// image is changed in place instead. Every $FILE_NAME attribute of the file
// records that carries a given name gets another one of at most its length;
// the update sequence of each changed record is kept valid, so that the
// record reads as intact. The copies of the names in the folders' indexes
// are left as they are (the index is filled from the records alone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace norvane::test {

/// Renames, in the image bytes pImage (1 KB file records, the sectors of
/// its update sequence 512 bytes apart), every name pOld of a $FILE_NAME
/// attribute to pNew (no longer than pOld; the attribute keeps its length).
/// Returns how many names were changed.
inline size_t RenameInNtfsImage(std::string& pImage, std::u16string_view pOld,
                                std::u16string_view pNew) {
  constexpr size_t cRecordSize = 1024;
  constexpr size_t cStride = 512;
  if (pNew.size() > pOld.size())
    return 0;
  auto get16 = [](const char* p) {
    return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
  };
  auto get32 = [&](const char* p) { return uint32_t{get16(p)} | uint32_t{get16(p + 2)} << 16; };
  size_t renamed = 0;
  for (size_t start = 0; start + cRecordSize <= pImage.size(); start += cRecordSize) {
    char* record = pImage.data() + start;
    if (std::memcmp(record, "FILE", 4) != 0)
      continue;
    const uint16_t usaOffset = get16(record + 0x04);
    const uint16_t usaCount = get16(record + 0x06);
    if (usaCount != cRecordSize / cStride + 1 || usaOffset + 2 * usaCount > cRecordSize)
      continue;
    char* usa = record + usaOffset;
    // The sector ends as they were written, then the names, then the ends
    // marked again.
    for (size_t i = 1; i < usaCount; ++i)
      std::memcpy(record + i * cStride - 2, usa + 2 * i, 2);
    size_t offset = get16(record + 0x14);
    while (offset + 24 <= cRecordSize) {
      const uint32_t type = get32(record + offset);
      const uint32_t length = get32(record + offset + 4);
      if (type == 0xFFFFFFFFu || length < 24 || offset + length > cRecordSize)
        break;
      if (type == 0x30 && record[offset + 8] == 0) {
        const size_t value = offset + get16(record + offset + 0x14);
        const size_t valueLength = get32(record + offset + 0x10);
        char* name = record + value + 0x42;
        const size_t units = static_cast<uint8_t>(record[value + 0x40]);
        bool same = units == pOld.size() && value + 0x42 + 2 * units <= offset + length &&
                    0x42 + 2 * units <= valueLength;
        for (size_t u = 0; same && u < units; ++u)
          same = get16(name + 2 * u) == static_cast<uint16_t>(pOld[u]);
        if (same) {
          record[value + 0x40] = static_cast<char>(pNew.size());
          for (size_t u = 0; u < pNew.size(); ++u) {
            name[2 * u] = static_cast<char>(pNew[u] & 0xFF);
            name[2 * u + 1] = static_cast<char>(pNew[u] >> 8);
          }
          ++renamed;
        }
      }
      offset += length;
    }
    for (size_t i = 1; i < usaCount; ++i) {
      std::memcpy(usa + 2 * i, record + i * cStride - 2, 2);
      std::memcpy(record + i * cStride - 2, usa, 2);
    }
  }
  return renamed;
}

} // namespace norvane::test
