/*
 * Cuts a PNG into checked chunk views and works from that list: one path reads the size and the
 * texts, the other copies the chunks into a new file with texts placed behind the first one. Both
 * run SplitChunks first, so no later step meets a chunk with a bad length or CRC. The views point
 * into the caller's data, which must outlive them.
 */
#include "shell/detail/PngText.h"

#include <zlib.h>

namespace norvane::detail {
namespace {

constexpr std::string_view cSignature{"\x89PNG\r\n\x1a\n", 8};

uint32_t ReadBigEndian32(std::string_view pData, size_t pPos) {
  return (uint32_t(uint8_t(pData[pPos])) << 24) | (uint32_t(uint8_t(pData[pPos + 1])) << 16) |
         (uint32_t(uint8_t(pData[pPos + 2])) << 8) | uint32_t(uint8_t(pData[pPos + 3]));
}

// Each conversion to char keeps the low eight bits of the shifted value, so 13 is written as the
// bytes 00 00 00 0D.
void AppendBigEndian32(std::string& pOut, uint32_t pValue) {
  pOut.push_back(char(pValue >> 24));
  pOut.push_back(char(pValue >> 16));
  pOut.push_back(char(pValue >> 8));
  pOut.push_back(char(pValue));
}

uint32_t Crc(std::string_view pTypeAndData) {
  return uint32_t(::crc32(::crc32(0L, Z_NULL, 0),
                          reinterpret_cast<const Bytef*>(pTypeAndData.data()),
                          static_cast<uInt>(pTypeAndData.size())));
}

struct TChunk {
  std::string_view Type;
  std::string_view Data;
  /// The whole chunk: length, type, data and CRC.
  std::string_view Raw;
};

/// Splits pData into chunks; false for anything that is not a complete,
/// well-formed PNG chunk list ending in IEND.
bool SplitChunks(std::string_view pData, std::vector<TChunk>& pChunks) {
  if (pData.size() < cSignature.size() || pData.substr(0, cSignature.size()) != cSignature)
    return false;
  size_t pos = cSignature.size();
  while (true) {
    // An empty chunk still takes 12 bytes: length, type and CRC of 4 each. pos never passes the
    // size, so the subtraction cannot wrap.
    if (pData.size() - pos < 12)
      return false;
    const uint32_t length = ReadBigEndian32(pData, pos);
    // The length is at most 2^31 - 1 by the format; the remaining bytes
    // bound it first so that pos + 12 + length cannot overflow.
    if (length > 0x7FFFFFFFu || length > pData.size() - pos - 12)
      return false;
    // The CRC covers type and data, not the length field. With a length of 13 this view is 17
    // bytes long and the stored CRC stands at pos + 21.
    const std::string_view typeAndData = pData.substr(pos + 4, 4 + length);
    if (Crc(typeAndData) != ReadBigEndian32(pData, pos + 8 + length))
      return false;
    TChunk chunk{typeAndData.substr(0, 4), typeAndData.substr(4), pData.substr(pos, 12 + length)};
    if (pChunks.empty() && chunk.Type != "IHDR")
      return false;
    pChunks.push_back(chunk);
    pos += 12 + length;
    if (chunk.Type == "IEND")
      return true;
  }
}

/// The keyword and text of a tEXt chunk or of an uncompressed iTXt chunk.
bool ReadTextChunk(const TChunk& pChunk, std::string& pKey, std::string& pText) {
  const size_t nul = pChunk.Data.find('\0');
  if (nul == std::string_view::npos || nul == 0 || nul > 79)
    return false;
  pKey.assign(pChunk.Data.substr(0, nul));
  if (pChunk.Type == "tEXt") {
    pText.assign(pChunk.Data.substr(nul + 1));
    return true;
  }
  // iTXt: keyword NUL, compression flag, method, language NUL, translated
  // keyword NUL, text (UTF-8).
  std::string_view rest = pChunk.Data.substr(nul + 1);
  // The first byte is the compression flag; a compressed text is refused, since nothing here
  // inflates it.
  if (rest.size() < 2 || rest[0] != '\0')
    return false;
  rest.remove_prefix(2);
  for (int i = 0; i < 2; ++i) {
    const size_t end = rest.find('\0');
    if (end == std::string_view::npos)
      return false;
    rest.remove_prefix(end + 1);
  }
  pText.assign(rest);
  return true;
}

} // namespace

std::string MakePngChunk(std::string_view pType, std::string_view pData) {
  std::string chunk;
  chunk.reserve(12 + pData.size());
  AppendBigEndian32(chunk, static_cast<uint32_t>(pData.size()));
  chunk.append(pType);
  chunk.append(pData);
  // The CRC starts behind the four length bytes and can be taken only once type and data are
  // appended.
  AppendBigEndian32(chunk, Crc(std::string_view(chunk).substr(4)));
  return chunk;
}

bool ReadPngInfo(std::string_view pData, TPngInfo& pInfo) {
  std::vector<TChunk> chunks;
  if (!SplitChunks(pData, chunks))
    return false;
  // Guards the two reads below, which take bytes 0 to 7 of the first chunk without a check of
  // their own.
  if (chunks.front().Data.size() != 13)
    return false;
  pInfo.Width = ReadBigEndian32(chunks.front().Data, 0);
  pInfo.Height = ReadBigEndian32(chunks.front().Data, 4);
  for (const TChunk& chunk : chunks) {
    if (chunk.Type != "tEXt" && chunk.Type != "iTXt")
      continue;
    std::string key, text;
    if (ReadTextChunk(chunk, key, text))
      pInfo.Texts.emplace(std::move(key), std::move(text));
  }
  return true;
}

std::string InsertPngTexts(std::string_view pPng,
                           const std::vector<std::pair<std::string, std::string>>& pTexts) {
  std::vector<TChunk> chunks;
  if (!SplitChunks(pPng, chunks))
    return {};
  for (const auto& [key, value] : pTexts)
    if (key.empty() || key.size() > 79 || key.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos)
      return {};
  std::string out(cSignature);
  out.append(chunks.front().Raw);
  for (const auto& [key, value] : pTexts)
    out.append(MakePngChunk("tEXt", key + '\0' + value));
  // Starts at 1 because the first chunk is already written; IEND comes last in the list and so
  // stays last in the result.
  for (size_t i = 1; i < chunks.size(); ++i) {
    if (chunks[i].Type == "tEXt" || chunks[i].Type == "iTXt" || chunks[i].Type == "zTXt") {
      // Without a NUL, find gives npos and substr takes the whole data as the keyword.
      const std::string_view key = chunks[i].Data.substr(0, chunks[i].Data.find('\0'));
      bool replaced = false;
      for (const auto& text : pTexts)
        replaced = replaced || text.first == key;
      if (replaced)
        continue;
    }
    out.append(chunks[i].Raw);
  }
  return out;
}

} // namespace norvane::detail
