// The few PNG facts that the thumbnail cache needs without decoding pixels:
// the image size from IHDR and the text chunks (tEXt, uncompressed iTXt)
// that carry Thumb::URI and Thumb::MTime, read with every length checked
// against the data; and inserting text chunks into a PNG that an image
// library produced. The pixels themselves stay with the Qt folders.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane::detail {

/// What a PNG says about itself.
struct TPngInfo {
  uint32_t Width = 0;
  uint32_t Height = 0;
  /// Keyword -> text of the tEXt chunks and of the uncompressed iTXt
  /// chunks (the first chunk of a keyword wins).
  std::map<std::string, std::string, std::less<>> Texts;
};

/// Reads the chunk list of pData up to IEND. False (and pInfo left partly
/// filled) when the signature is wrong, a chunk runs past the data, a CRC
/// does not match, IHDR is not the first chunk or IEND is missing. Pure.
bool ReadPngInfo(std::string_view pData, TPngInfo& pInfo);

/// pPng with pTexts as tEXt chunks right after IHDR; chunks of the PNG with
/// the same keywords are dropped. Keywords must be 1 to 79 Latin-1
/// characters without NUL; values must not contain NUL. Empty when pPng is
/// not a well-formed PNG (ReadPngInfo) or a keyword or value is refused.
/// Pure.
std::string InsertPngTexts(std::string_view pPng,
                           const std::vector<std::pair<std::string, std::string>>& pTexts);

/// A PNG chunk of pType with pData and its CRC (for tests that build PNGs).
std::string MakePngChunk(std::string_view pType, std::string_view pData);

} // namespace norvane::detail
